// Thumbnails and placeholders for the thumbnail service.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "core/error.h"
#include "imaging/image.h"

namespace brishka::imaging {

// The size of a `width` x `height` image fitted into a `box_w` x `box_h` box, aspect
// kept: unchanged when it already fits (never enlarged), else the limiting side gets
// the bound and the other the proportional size with the fraction dropped (at least 1).
std::pair<int, int> FitWithin(int width, int height, int box_w, int box_h);

// Reads the image file at `path` and scales it to fit the box (FitWithin) with area
// averaging. JPEG and WebP are shrunk while they are decoded. Files above
// kMaxImageFileBytes and pictures above kMaxImagePixels (codec.h) fail without being
// decoded. Thread-safe.
Result<Image> RenderThumbnail(const std::filesystem::path& path, int box_w, int box_h);

// Decoded pixels scaled to fit the box (FitWithin) with the same area averaging, for
// thumbnails of a picture that is decoded anyway; unchanged when it fits already.
Image ShrinkToFit(const Image& img, int box_w, int box_h);

// A `width` x `height` light grey canvas with the application logo in the middle
// (at most 0.8 x the shorter side, never enlarged, Lanczos 3), as PNG.
Result<std::string> LogoPlaceholderPNG(int width, int height);
// The grey canvas with the two 45-degree lines from the top corners, as PNG.
Result<std::string> FallbackPlaceholderPNG(int width, int height);
// The pixels of both placeholders (tests and the PNG functions above).
Result<Image> LogoPlaceholder(int width, int height);
Image FallbackPlaceholder(int width, int height);

}  // namespace brishka::imaging
