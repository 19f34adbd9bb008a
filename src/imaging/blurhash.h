// BlurHash encoder: the same string as the reference implementation (the npm package
// "blurhash", version 2) for the same pixels, computed with separable sums and lookup
// tables instead of one cosine pair per pixel and component.
#pragma once

#include <string>

#include "core/error.h"
#include "imaging/image.h"

namespace brishka::imaging {

// Encodes `img` (RGB or RGBA; alpha is ignored, as the reference does) with
// `x_components` across and `y_components` down, each 1 to 9. Fails for other component
// counts and for an empty image. Thread-safe.
Result<std::string> EncodeBlurHash(const Image& img, int x_components = 4, int y_components = 3);

}  // namespace brishka::imaging
