// Standard base64 (RFC 4648 alphabet, with padding). Decoding is strict: the padding
// must be right and every other byte must be in the alphabet; line breaks (\r, \n) are
// skipped as most encoders insert them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brishka::core {

std::string Base64Encode(std::span<const std::uint8_t> data);
std::string Base64Encode(std::string_view data);
// Fails with "illegal base64 data at input byte N" (N counts from 0 in the input).
Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace brishka::core
