// Real PNG files for the fake servers: a minimal encoder (8-bit RGB, one IDAT) and a
// generator of photo-like pictures (sky and ground gradients, a sun, hills, grain) that
// differ with the prompt and the seed, so a test can tell two generations apart and a
// decoder sees a believable image rather than a flat colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brishka::fakes {

// Encodes `rgb` (width * height * 3 bytes, rows top to bottom) as PNG bytes.
std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

// A width x height picture determined by prompt and seed, as PNG bytes.
std::string PhotoLikePng(int width, int height, std::string_view prompt, std::int64_t seed);

// `png` with a tEXt chunk `key` = `text` right after its header chunk, as image servers
// store their generation settings. The text goes in as given (UTF-8 stays UTF-8, as the
// servers write it). `png` must be a PNG.
std::string WithTextChunk(std::string_view png, std::string_view key, std::string_view text);
// The text of the first tEXt chunk named `key`; nullopt when there is none or `png` is
// not a PNG.
std::optional<std::string> TextChunk(std::string_view png, std::string_view key);

// Width and height from a PNG's header; {0, 0} when `png` is not a PNG.
std::pair<int, int> PngSize(std::string_view png);

// A saved PNG as the server made it: without the chunk the image writer puts right after
// IHDR (the XMP packet, which holds the time of the save). Other data comes back as is.
std::string WithoutChunkAfterIHDR(std::string_view png);

}  // namespace brishka::fakes
