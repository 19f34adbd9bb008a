// Bytes from the kernel's CSPRNG (getrandom). Blocks only until the pool is seeded at
// boot; never fails in practice, and aborts rather than hand out predictable bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace brishka::core {

void RandomBytes(std::span<std::uint8_t> out);
// `n` random bytes as 2n lower-case hex digits.
std::string RandomHex(std::size_t n);

}  // namespace brishka::core
