#include "imaging/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "core/files.h"
#include "core/try.h"
#include "imaging/codec.h"
#include "imaging/font_data.h"
#include "imaging/png_reader.h"
#include "imaging/vips_support.h"

namespace brishka::imaging {
namespace {

using detail::VipsErrorText;

// Scales to exactly `tw` x `th`; alpha is premultiplied while resampling so transparent
// pixels do not bleed their colour into the edges.
Image Resize(vips::VImage in, int tw, int th, VipsKernel kernel) {
  if (in.width() == tw && in.height() == th) return detail::ToImage(in);
  bool alpha = in.bands() == 4;
  if (alpha) in = in.premultiply();
  double hs = static_cast<double>(tw) / in.width(), vs = static_cast<double>(th) / in.height();
  vips::VImage out = in.resize(hs, vips::VImage::option()->set("vscale", vs)->set("kernel", kernel));
  if (alpha) out = out.unpremultiply();
  if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
  // Rounding inside the resampler may leave a pixel more; the size is ours to decide.
  if (out.width() > tw || out.height() > th)
    out = out.crop(0, 0, std::min(out.width(), tw), std::min(out.height(), th));
  if (out.width() < tw || out.height() < th)
    out = out.embed(0, 0, tw, th, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return detail::ToImage(out);
}

Result<Image> ResizeImage(const Image& img, int tw, int th, VipsKernel kernel) {
  if (img.width == tw && img.height == th) return img;
  BRK_TRY(detail::EnsureVips());
  try {
    return Resize(detail::View(img), tw, th, kernel);
  } catch (const vips::VError& e) {
    return Fail(VipsErrorText(e));
  }
}

// Area-averaging weights of one axis: output sample i covers source [i*scale, (i+1)*scale)
// with scale = in / out. The input samples are blocks of `block` source samples each
// (the last one possibly shorter) holding their average, so the weights follow the
// source geometry exactly even when the blocks do not divide it.
struct Taps {
  std::vector<int> first;       // first input index per output
  std::vector<int> count;       // inputs per output
  std::vector<float> weights;   // count[i] weights per output, summing to 1
  std::vector<int> offset;      // index into weights
};

Taps BoxTaps(int in, int out, int block = 1) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  const int blocks = (in + block - 1) / block;
  for (int i = 0; i < out; ++i) {
    double lo = i * scale, hi = (i + 1) * scale;
    int a = static_cast<int>(std::floor(lo / block));
    int b = std::min(blocks, static_cast<int>(std::ceil(hi / block)));
    t.first.push_back(a);
    t.offset.push_back(static_cast<int>(t.weights.size()));
    int n = 0;
    for (int k = a; k < b; ++k) {
      double w = std::min<double>({hi, static_cast<double>(k + 1) * block, static_cast<double>(in)}) -
                 std::max<double>(lo, static_cast<double>(k) * block);
      if (w <= 0) continue;
      if (n == 0) t.first.back() = k;
      t.weights.push_back(static_cast<float>(w / scale));
      ++n;
    }
    t.count.push_back(n);
  }
  return t;
}

// Shrinks a `src_w` x `src_h` image by area averaging (a box filter) to `tw` x `th`, both
// at most the source's. Its samples come as averages of `block` x `block` source pixels
// (fewer on the right and bottom edges): `fetch(y, line)` fills `line` with row y of
// those, as floats, alpha (when `bands` is 4) premultiplied: colour * alpha / 255,
// alpha itself on 0..255. Rows are asked for once each, top to bottom.
template <class Fetch>
Image AreaAverage(int src_w, int src_h, int block, int bands, int tw, int th, Fetch&& fetch) {
  const bool alpha = bands == 4;
  const int w = (src_w + block - 1) / block, h = (src_h + block - 1) / block;
  Taps tx = BoxTaps(src_w, tw, block), ty = BoxTaps(src_h, th, block);
  // Horizontal pass into floats, one source row at a time, then accumulate rows.
  std::vector<float> row(static_cast<std::size_t>(tw) * bands);
  std::vector<float> acc(static_cast<std::size_t>(tw) * th * bands, 0.0f);
  std::vector<float> line(static_cast<std::size_t>(w) * bands);
  int oy = 0;
  for (int y = 0; y < h; ++y) {
    fetch(y, line.data());
    for (int i = 0; i < tw; ++i) {
      float sum[4] = {0, 0, 0, 0};
      const float* wt = &tx.weights[tx.offset[i]];
      const float* q = &line[static_cast<std::size_t>(tx.first[i]) * bands];
      const int n = tx.count[i];
      if (bands == 3) {
        for (int k = 0; k < n; ++k, q += 3) {
          sum[0] += wt[k] * q[0];
          sum[1] += wt[k] * q[1];
          sum[2] += wt[k] * q[2];
        }
      } else {
        for (int k = 0; k < n; ++k, q += 4)
          for (int c = 0; c < 4; ++c) sum[c] += wt[k] * q[c];
      }
      for (int c = 0; c < bands; ++c) row[static_cast<std::size_t>(i) * bands + c] = sum[c];
    }
    // Add this row to every output row whose span covers it.
    while (oy < th && ty.first[oy] + ty.count[oy] <= y) ++oy;
    for (int o = oy; o < th && ty.first[o] <= y; ++o) {
      float wgt = ty.weights[ty.offset[o] + (y - ty.first[o])];
      float* dst = &acc[static_cast<std::size_t>(o) * tw * bands];
      for (std::size_t k = 0; k < row.size(); ++k) dst[k] += wgt * row[k];
    }
  }
  Image out{tw, th, bands, std::vector<std::uint8_t>(acc.size())};
  for (std::size_t i = 0; i < acc.size(); i += bands) {
    float a = alpha ? acc[i + 3] : 255.0f;
    float unpremul = a > 0 ? 255.0f / a : 0.0f;
    for (int c = 0; c < 3; ++c)
      out.pixels[i + c] = static_cast<std::uint8_t>(std::clamp(acc[i + c] * (alpha ? unpremul : 1.0f) + 0.5f, 0.0f, 255.0f));
    if (alpha) out.pixels[i + 3] = static_cast<std::uint8_t>(std::clamp(a + 0.5f, 0.0f, 255.0f));
  }
  return out;
}

// Shrinks decoded pixels by area averaging, on premultiplied alpha.
Image BoxShrink(const Image& src, int tw, int th) {
  const int bands = src.bands, w = src.width;
  return AreaAverage(w, src.height, 1, bands, tw, th, [&](int y, float* line) {
    const std::uint8_t* p = src.pixels.data() + static_cast<std::size_t>(y) * w * bands;
    if (bands == 4) {
      for (int x = 0; x < w; ++x) {
        const float a = p[x * 4 + 3] * (1.0f / 255.0f);
        line[x * 4 + 0] = p[x * 4 + 0] * a;
        line[x * 4 + 1] = p[x * 4 + 1] * a;
        line[x * 4 + 2] = p[x * 4 + 2] * a;
        line[x * 4 + 3] = p[x * 4 + 3];
      }
    } else {
      for (std::size_t k = 0; k < static_cast<std::size_t>(w) * bands; ++k) line[k] = p[k];
    }
  });
}

// Thumbnail of a PNG without the full-size decoded picture: rows are unfiltered (or, for
// the kinds libspng reads, decoded) one at a time and summed at once into blocks of k x k pixels (k the largest whole factor that keeps the
// thumbnail size covered; the blocks on the right and bottom edges are narrower), and
// only that small image is area-averaged to the exact size. Empty when the file is not
// for this path (interlaced, or less than twice the thumbnail), so that the caller
// decodes the whole picture instead.
std::optional<Result<Image>> StreamedPngThumbnail(std::span<const std::uint8_t> data, int box_w, int box_h) {
  detail::PngReader png;
  if (!png.Open(data) || png.Interlaced() || png.Width() <= 0 || png.Height() <= 0) return std::nullopt;
  const int w = png.Width(), h = png.Height(), bands = png.Bands();
  auto [tw, th] = FitWithin(w, h, box_w, box_h);
  const int k = std::min(w / tw, h / th);
  // Block sums of colour * alpha stay within 32 bits up to 65536 pixels a block side.
  if (k < 2 || k > 65536) return std::nullopt;
  BRK_TRY(png.StartRows());

  const int mw = (w + k - 1) / k, mh = (h + k - 1) / k;
  const std::size_t row_values = static_cast<std::size_t>(mw) * bands;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(w) * bands);
  std::vector<std::uint64_t> sums(row_values, 0);
  std::vector<float> mid(row_values * mh);
  const bool alpha = bands == 4;
  const int full = w / k, rest = w % k;
  for (int y = 0; y < h; ++y) {
    BRK_TRY(png.NextRow(line.data()));
    const std::uint8_t* p = line.data();
    std::uint64_t* s = sums.data();
    // Colour sums carry colour * alpha when there is alpha (premultiplied).
    auto add_block = [&](int n) {
      if (!alpha) {
        std::uint32_t r = 0, g = 0, b = 0;
        for (int i = 0; i < n; ++i, p += 3) r += p[0], g += p[1], b += p[2];
        s[0] += r, s[1] += g, s[2] += b;
        s += 3;
      } else {
        std::uint32_t r = 0, g = 0, b = 0, a = 0;
        for (int i = 0; i < n; ++i, p += 4) {
          const std::uint32_t pa = p[3];
          r += p[0] * pa, g += p[1] * pa, b += p[2] * pa, a += pa;
        }
        s[0] += r, s[1] += g, s[2] += b, s[3] += a;
        s += 4;
      }
    };
    for (int j = 0; j < full; ++j) add_block(k);
    if (rest) add_block(rest);
    if ((y + 1) % k != 0 && y + 1 != h) continue;
    // Emit one row of block averages.
    const int rows = y % k + 1;
    float* out = &mid[static_cast<std::size_t>(y / k) * row_values];
    for (int j = 0; j < mw; ++j) {
      const int cols = j < full ? k : rest;
      const double n = static_cast<double>(rows) * cols;
      const float colour = static_cast<float>(1.0 / (n * (alpha ? 255.0 : 1.0)));
      for (int c = 0; c < bands; ++c) {
        const std::size_t v = static_cast<std::size_t>(j) * bands + c;
        out[v] = static_cast<float>(sums[v]) * (c == 3 ? static_cast<float>(1.0 / n) : colour);
      }
    }
    std::fill(sums.begin(), sums.end(), 0);
  }
  return AreaAverage(w, h, k, bands, tw, th, [&](int y, float* dst) {
    std::copy_n(&mid[static_cast<std::size_t>(y) * row_values], row_values, dst);
  });
}

const Result<Image>& Logo() {
  static const Result<Image> logo = [] {
    auto data = detail::LogoPNG();
    return DecodeImage({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }();
  return logo;
}

}  // namespace

std::pair<int, int> FitWithin(int width, int height, int box_w, int box_h) {
  if (width <= 0 || height <= 0 || box_w <= 0 || box_h <= 0) return {0, 0};
  if (width <= box_w && height <= box_h) return {width, height};
  double src = static_cast<double>(width) / height;
  double box = static_cast<double>(box_w) / box_h;
  int w, h;
  if (src > box) {
    w = box_w;
    h = static_cast<int>(w / src);
  } else {
    h = box_h;
    w = static_cast<int>(h * src);
  }
  return {std::max(w, 1), std::max(h, 1)};
}

Image ShrinkToFit(const Image& img, int box_w, int box_h) {
  auto [tw, th] = FitWithin(img.width, img.height, box_w, box_h);
  if (tw == img.width && th == img.height) return img;
  return BoxShrink(img, tw, th);
}

Result<Image> RenderThumbnail(const std::filesystem::path& path, int box_w, int box_h) {
  BRK_TRY_ASSIGN(auto file, core::ReadFile(path, kMaxImageFileBytes));
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(file.data()),
                                     file.size());
  Format format = SniffFormat(data);

  if (format == Format::kPNG)
    if (auto streamed = StreamedPngThumbnail(data, box_w, box_h)) return std::move(*streamed);
  if (format != Format::kJPEG && format != Format::kWebP) {
    auto img = DecodeImage(data);
    if (!img) return img;
    return ShrinkToFit(*img, box_w, box_h);
  }

  // JPEG and WebP can be decoded at a reduced size: read the header, then ask the
  // decoder for the smallest size that still covers the thumbnail.
  BRK_TRY(detail::EnsureVips());
  VipsBlob* blob = detail::BorrowBlob(data);
  try {
    vips::VImage head = format == Format::kJPEG ? vips::VImage::jpegload_buffer(blob)
                                                : vips::VImage::webpload_buffer(blob);
    if (auto size = CheckImageSize(head.width(), head.height()); !size) {
      vips_area_unref(VIPS_AREA(blob));
      return std::unexpected(size.error());
    }
    auto [tw, th] = FitWithin(head.width(), head.height(), box_w, box_h);
    auto opts = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    vips::VImage in;
    if (format == Format::kJPEG) {
      int shrink = 1;
      for (int s : {8, 4, 2})
        if (head.width() / s >= tw && head.height() / s >= th) {
          shrink = s;
          break;
        }
      in = vips::VImage::jpegload_buffer(blob, opts->set("shrink", shrink));
    } else {
      // Decode at twice the thumbnail size (rounding can then never fall short), and
      // let the box filter do the last step.
      double scale = 2 * std::max(static_cast<double>(tw) / head.width(), static_cast<double>(th) / head.height());
      in = scale < 1 ? vips::VImage::webpload_buffer(blob, opts->set("scale", scale))
                     : vips::VImage::webpload_buffer(blob, opts);
    }
    Image decoded = detail::ToImage(in);
    vips_area_unref(VIPS_AREA(blob));
    if (tw >= decoded.width && th >= decoded.height) return decoded;
    return BoxShrink(decoded, std::min(tw, decoded.width), std::min(th, decoded.height));
  } catch (const vips::VError& e) {
    vips_area_unref(VIPS_AREA(blob));
    return Fail(VipsErrorText(e));
  }
}

Result<Image> LogoPlaceholder(int width, int height) {
  if (width <= 0 || height <= 0) return Fail("placeholder: invalid size");
  const auto& logo = Logo();
  if (!logo) return std::unexpected(logo.error());
  int side = std::max(1, static_cast<int>(std::min(width, height) * 0.8));
  auto [lw, lh] = FitWithin(logo->width, logo->height, side, side);
  auto scaled = ResizeImage(*logo, lw, lh, VIPS_KERNEL_LANCZOS3);
  if (!scaled) return scaled;

  Image canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.bands = 3;
  canvas.pixels.assign(static_cast<std::size_t>(width) * height * 3, 240);
  const int ox = (width - lw) / 2, oy = (height - lh) / 2;
  for (int y = 0; y < lh; ++y)
    for (int x = 0; x < lw; ++x) {
      const std::uint8_t* s = &scaled->pixels[(static_cast<std::size_t>(y) * lw + x) * scaled->bands];
      std::uint8_t* d = &canvas.pixels[(static_cast<std::size_t>(oy + y) * width + ox + x) * 3];
      int a = scaled->bands == 4 ? s[3] : 255;
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
    }
  return canvas;
}

Image FallbackPlaceholder(int width, int height) {
  Image img;
  img.width = std::max(width, 0);
  img.height = std::max(height, 0);
  img.bands = 3;
  img.pixels.assign(static_cast<std::size_t>(img.width) * img.height * 3, 200);
  auto set = [&](int x, int y) {
    if (x < 0 || x >= img.width || y < 0 || y >= img.height) return;
    std::fill_n(&img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3], 3, std::uint8_t{100});
  };
  for (int i = 0; i < img.width && i < img.height; ++i) {
    set(i, i);
    set(img.width - i - 1, i);
    if (img.width > 50) {
      set(i + 1, i);
      set(img.width - i - 2, i);
    }
  }
  return img;
}

Result<std::string> LogoPlaceholderPNG(int width, int height) {
  BRK_TRY_ASSIGN(auto img, LogoPlaceholder(width, height));
  return EncodePNG(img, kPngFastLevel);
}

Result<std::string> FallbackPlaceholderPNG(int width, int height) {
  return EncodePNG(FallbackPlaceholder(width, height), kPngFastLevel);
}

}  // namespace brishka::imaging
