// Image: decoded pixels as the imaging functions pass them around.
#pragma once

#include <cstdint>
#include <vector>

namespace brishka::imaging {

// 8-bit sRGB samples, interleaved, rows packed without padding: `bands` is 3 (RGB) or
// 4 (RGBA, straight alpha). A value type: copying copies the pixels.
struct Image {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint8_t> pixels;  // width * height * bands bytes

  bool HasAlpha() const { return bands == 4; }
  bool Empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Image&) const = default;
};

}  // namespace brishka::imaging
