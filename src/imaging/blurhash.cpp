#include "imaging/blurhash.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

// An AVX2 copy is chosen at load time where the processor has it. Sanitizer builds go
// without: the chooser runs before the sanitizer's run time is ready and would crash.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define BRISHKA_SIMD_CLONES
#else
#define BRISHKA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace brishka::imaging {
namespace {

constexpr char kDigits[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";

void Encode83(int value, int length, std::string& out) {
  int divisor = 1;
  for (int i = 1; i < length; ++i) divisor *= 83;
  for (int i = 0; i < length; ++i) {
    out.push_back(kDigits[(value / divisor) % 83]);
    divisor /= 83;
  }
}

const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      double v = i / 255.0;
      t[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

int LinearToSRGB(double value) {
  double v = std::max(0.0, std::min(1.0, value));
  if (v <= 0.0031308) return static_cast<int>(std::trunc(v * 12.92 * 255 + 0.5));
  return static_cast<int>(std::trunc((1.055 * std::pow(v, 1 / 2.4) - 0.055) * 255 + 0.5));
}

double SignPow(double v, double e) { return (v < 0 ? -1 : 1) * std::pow(std::abs(v), e); }

int QuantiseAC(double v, double max) {
  return static_cast<int>(std::floor(std::max(0.0, std::min(18.0, std::floor(SignPow(v / max, 0.5) * 9 + 9.5)))));
}

// First pass of the encoder: for every column x in [x0, x1) and vertical component j,
// the cosine-weighted sum down the column, per channel, into col[(j * 3 + ch) * w + x].
// The inner loops run along x with independent sums, so they vectorise without
// reordering any single sum (no fused multiply-add either: the products round as the
// reference's do). Columns go in strips narrow enough for their sums to stay in the L1
// cache while the rows stream past.
BRISHKA_SIMD_CLONES
void ColumnSums(const Image& img, const double* lin, const double* cos_y, int ny, int x0, int x1, double* col) {
  constexpr int kStrip = 256;
  const int w = img.width, h = img.height, bands = img.bands;
  alignas(32) double row_r[kStrip], row_g[kStrip], row_b[kStrip];
  for (; x0 < x1; x0 += kStrip) {
    const int n = std::min(kStrip, x1 - x0);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x0) * bands;
      for (int x = 0; x < n; ++x, p += bands) {
        row_r[x] = lin[p[0]];
        row_g[x] = lin[p[1]];
        row_b[x] = lin[p[2]];
      }
      for (int j = 0; j < ny; ++j) {
        const double c = cos_y[j * h + y];
        double* cr = &col[(j * 3 + 0) * static_cast<std::size_t>(w) + x0];
        double* cg = &col[(j * 3 + 1) * static_cast<std::size_t>(w) + x0];
        double* cb = &col[(j * 3 + 2) * static_cast<std::size_t>(w) + x0];
        for (int x = 0; x < n; ++x) {
          cr[x] += c * row_r[x];
          cg[x] += c * row_g[x];
          cb[x] += c * row_b[x];
        }
      }
    }
  }
}

}  // namespace

Result<std::string> EncodeBlurHash(const Image& img, int nx, int ny) {
  if (nx < 1 || nx > 9 || ny < 1 || ny > 9)
    return Fail("BlurHash must have between 1 and 9 components");
  if (img.Empty() || (img.bands != 3 && img.bands != 4) ||
      img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.bands)
    return Fail("blurhash: invalid image");

  const int w = img.width, h = img.height;
  const auto& lin = LinearTable();

  std::vector<double> cos_x(static_cast<std::size_t>(nx) * w), cos_y(static_cast<std::size_t>(ny) * h);
  for (int i = 0; i < nx; ++i)
    for (int x = 0; x < w; ++x) cos_x[i * w + x] = std::cos(std::numbers::pi * i * x / w);
  for (int j = 0; j < ny; ++j)
    for (int y = 0; y < h; ++y) cos_y[j * h + y] = std::cos(std::numbers::pi * j * y / h);

  std::vector<double> col(static_cast<std::size_t>(ny) * 3 * w, 0.0);
  ColumnSums(img, lin.data(), cos_y.data(), ny, 0, w, col.data());

  // Second pass: weight the column sums by the horizontal cosines.
  std::vector<std::array<double, 3>> factors;
  const double scale = 1.0 / (static_cast<double>(w) * h);
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double norm = (i == 0 && j == 0) ? 1 : 2;
      std::array<double, 3> f{};
      for (int ch = 0; ch < 3; ++ch) {
        const double* c = &col[(j * 3 + ch) * static_cast<std::size_t>(w)];
        const double* cx = &cos_x[i * static_cast<std::size_t>(w)];
        double sum = 0;
        for (int x = 0; x < w; ++x) sum += cx[x] * c[x];
        f[ch] = norm * sum * scale;
      }
      factors.push_back(f);
    }
  }

  std::string hash;
  Encode83((nx - 1) + (ny - 1) * 9, 1, hash);
  double maximum = 1;
  if (factors.size() > 1) {
    // The reference takes the largest signed value here, not the largest magnitude.
    double actual = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 1; k < factors.size(); ++k)
      for (double v : factors[k]) actual = std::max(actual, v);
    int quantised = static_cast<int>(std::floor(std::max(0.0, std::min(82.0, std::floor(actual * 166 - 0.5)))));
    maximum = (quantised + 1) / 166.0;
    Encode83(quantised, 1, hash);
  } else {
    Encode83(0, 1, hash);
  }
  const auto& dc = factors[0];
  Encode83((LinearToSRGB(dc[0]) << 16) + (LinearToSRGB(dc[1]) << 8) + LinearToSRGB(dc[2]), 4, hash);
  for (std::size_t k = 1; k < factors.size(); ++k) {
    const auto& f = factors[k];
    Encode83(QuantiseAC(f[0], maximum) * 19 * 19 + QuantiseAC(f[1], maximum) * 19 + QuantiseAC(f[2], maximum), 2, hash);
  }
  return hash;
}

}  // namespace brishka::imaging
