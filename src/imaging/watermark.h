// The signature: "Brishka <day> <Month> <year>" in the Great Vibes script face (compiled
// into the program), light text over a soft dark shadow, in the lower right corner.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "imaging/image.h"

namespace brishka::imaging {

// "Brishka 5 March 2025" for the local date of `when`.
std::string SignatureText(std::chrono::system_clock::time_point when);

// Draws the signature for the local date of `when` on an RGBA copy of `img` and returns
// the copy; `img` is not changed. Font size 0.03 x the shorter side (pixels per em, no
// hinting, kerning applied), margin half the font size. Fails only when the embedded
// font cannot be read. Thread-safe: the font is parsed once and shared.
Result<Image> ApplyWatermark(const Image& img,
                             std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace brishka::imaging
