#include "imaging/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/files.h"
#include "imaging/codec.h"
#include "imaging/font_data.h"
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

// Area-averaging weights of one axis: output sample i covers input [i*scale, (i+1)*scale).
struct Taps {
  std::vector<int> first;       // first input index per output
  std::vector<int> count;       // inputs per output
  std::vector<float> weights;   // count[i] weights per output, summing to 1
  std::vector<int> offset;      // index into weights
};

Taps BoxTaps(int in, int out) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  for (int i = 0; i < out; ++i) {
    double lo = i * scale, hi = (i + 1) * scale;
    int a = static_cast<int>(std::floor(lo)), b = std::min(in, static_cast<int>(std::ceil(hi)));
    t.first.push_back(a);
    t.count.push_back(b - a);
    t.offset.push_back(static_cast<int>(t.weights.size()));
    for (int k = a; k < b; ++k) {
      double w = std::min<double>(hi, k + 1) - std::max<double>(lo, k);
      t.weights.push_back(static_cast<float>(w / scale));
    }
  }
  return t;
}

// Shrinks by area averaging (a box filter), on premultiplied alpha. Both target sides
// must be at most the source's.
Image BoxShrink(const Image& src, int tw, int th) {
  const int bands = src.bands, w = src.width, h = src.height;
  const bool alpha = bands == 4;
  Taps tx = BoxTaps(w, tw), ty = BoxTaps(h, th);
  // Horizontal pass into floats, one source row at a time, then accumulate rows.
  std::vector<float> row(static_cast<std::size_t>(tw) * bands);
  std::vector<float> acc(static_cast<std::size_t>(tw) * th * bands, 0.0f);
  std::vector<float> line(static_cast<std::size_t>(w) * bands);
  int oy = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = src.pixels.data() + static_cast<std::size_t>(y) * w * bands;
    if (alpha) {
      for (int x = 0; x < w; ++x) {
        const float a = p[x * 4 + 3] * (1.0f / 255.0f);
        line[x * 4 + 0] = p[x * 4 + 0] * a;
        line[x * 4 + 1] = p[x * 4 + 1] * a;
        line[x * 4 + 2] = p[x * 4 + 2] * a;
        line[x * 4 + 3] = p[x * 4 + 3];
      }
    } else {
      for (std::size_t k = 0; k < line.size(); ++k) line[k] = p[k];
    }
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

Result<Image> RenderThumbnail(const std::filesystem::path& path, int box_w, int box_h) {
  auto file = core::ReadFile(path);
  if (!file) return std::unexpected(file.error());
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
  Format format = SniffFormat(data);

  if (format != Format::kJPEG && format != Format::kWebP) {
    auto img = DecodeImage(data);
    if (!img) return img;
    auto [tw, th] = FitWithin(img->width, img->height, box_w, box_h);
    if (tw == img->width && th == img->height) return img;
    return BoxShrink(*img, tw, th);
  }

  // JPEG and WebP can be decoded at a reduced size: read the header, then ask the
  // decoder for the smallest size that still covers the thumbnail.
  BRK_TRY(detail::EnsureVips());
  VipsBlob* blob = detail::BorrowBlob(data);
  try {
    vips::VImage head = format == Format::kJPEG ? vips::VImage::jpegload_buffer(blob)
                                                : vips::VImage::webpload_buffer(blob);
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
  auto img = LogoPlaceholder(width, height);
  if (!img) return std::unexpected(img.error());
  return EncodePNG(*img, kPngFastLevel);
}

Result<std::string> FallbackPlaceholderPNG(int width, int height) {
  return EncodePNG(FallbackPlaceholder(width, height), kPngFastLevel);
}

}  // namespace brishka::imaging
