// Photo-like test pictures for tests and benchmarks: smooth colour fields, edges and
// grain, so codecs and filters work as hard as on a real photograph (a flat colour
// would flatter every encoder). Deterministic for a given seed.
#pragma once

#include <cmath>
#include <cstdint>

#include "imaging/image.h"

namespace brishka::imaging::testing {

inline Image SyntheticPhoto(int width, int height, int bands = 3, std::uint32_t seed = 1) {
  Image img;
  img.width = width;
  img.height = height;
  img.bands = bands;
  img.pixels.resize(static_cast<std::size_t>(width) * height * bands);
  std::uint32_t state = seed * 2654435761u + 1;
  auto noise = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return static_cast<int>(state % 17) - 8;
  };
  const double fx = 6.2831853 / width, fy = 6.2831853 / height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double u = x * fx, v = y * fy;
      double base[3] = {
          128 + 90 * std::sin(u * 1.3 + seed) * std::cos(v * 0.7),
          120 + 80 * std::sin(u * 0.5 + v * 1.1 + seed * 0.3),
          110 + 70 * std::cos(u * 2.1 - v * 0.4) + ((x / 97 + y / 61) % 2 ? 25 : -25),
      };
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * bands];
      for (int c = 0; c < 3; ++c) {
        int value = static_cast<int>(base[c]) + noise();
        p[c] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
      if (bands == 4) p[3] = static_cast<std::uint8_t>(x < width / 8 ? 255 * x / (width / 8 + 1) : 255);
    }
  return img;
}

}  // namespace brishka::imaging::testing
