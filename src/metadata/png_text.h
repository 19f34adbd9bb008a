// Internal to metadata: the text chunks of a PNG file, read without decoding the picture
// (see image_settings.h for why this is not left to Exiv2). Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brishka::metadata::detail {

struct PngTexts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Keyword -> text (UTF-8), for the keywords asked for; the first sound chunk of each.
  std::map<std::string, std::string, std::less<>> texts;
};

// Walks the chunks of `png` from the header to IEND (or to the end of the data, or to a
// chunk whose length runs past it) and reads the tEXt, zTXt and iTXt chunks whose keyword
// `wanted` accepts: tEXt and zTXt as LegacyTextToUtf8, iTXt as UTF-8 (invalid bytes
// replaced), compressed ones inflated. A chunk whose CRC does not match, whose layout is
// broken, or whose text exceeds `max_text_bytes` is passed over, and a later chunk with
// the same keyword may stand in for it. Other chunks are skipped by their length, never
// read. Fails for data without the PNG signature and a header chunk first, and for a
// header over the pixel limit (imaging::CheckImageSize).
Result<PngTexts> ReadPngTexts(std::span<const std::uint8_t> png,
                              const std::function<bool(std::string_view)>& wanted,
                              std::size_t max_text_bytes);

}  // namespace brishka::metadata::detail
