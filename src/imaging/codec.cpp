/*
 * Turns image files into 8-bit pixel buffers and back, choosing the reader by the first bytes and
 * the writer by function or extension. Decoding sends PNG to PngReader and the rest to libvips,
 * whose announced size is checked before pixels are computed. Encoders check the buffer first,
 * because the steps after that index it by width, height and bands without further tests. Errors
 * come back as Result values; a VError thrown by the libvips image calls is caught and turned into
 * one.
 */
#include "imaging/codec.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "core/strings.h"
#include "imaging/png_reader.h"
#include "imaging/vips_support.h"

namespace brishka::imaging {
namespace {

using detail::BorrowBlob;
using detail::TakeBlob;
using detail::VipsErrorText;

bool StartsWith(std::span<const std::uint8_t> d, std::size_t at, std::string_view magic) {
  return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

std::string SpngText(int code) { return spng_strerror(code); }

Result<Image> DecodePNG(std::span<const std::uint8_t> data) {
  detail::PngReader reader;
  BRK_TRY(reader.Open(data));
  return reader.DecodeAll();
}

// ANDs the alpha bytes together: the result stays 0xff only if all of them are 0xff, since a
// single 254 clears a bit for good. Call it after CheckImage, as it reads width * height * 4
// bytes.
bool OpaqueAlpha(const Image& img) {
  if (img.bands != 4) return true;
  const std::uint8_t* p = img.pixels.data();
  std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::uint8_t all = 0xff;
  for (std::size_t i = 0; i < n; ++i) all &= p[i * 4 + 3];
  return all == 0xff;
}

Image DropAlpha(const Image& img) {
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.bands = 3;
  std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  out.pixels.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) std::memcpy(&out.pixels[i * 3], &img.pixels[i * 4], 3);
  return out;
}

// The exact size match is the rule the encoders rely on when they hand the pixels to a library.
// The cast makes the product std::size_t, so large pictures do not overflow int.
Result<> CheckImage(const Image& img) {
  if (img.Empty() || (img.bands != 3 && img.bands != 4) ||
      img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.bands)
    return Fail("invalid image buffer");
  return {};
}

// libvips wraps its output in the extended container with an EXIF chunk of its own
// making; a lossless image needs none of that (VP8L carries its alpha), so keep only
// the VP8L chunk in the simple container. Anything else is returned as it came.
std::string SimpleLosslessWebP(std::string webp) {
  // The casts through unsigned char keep bytes of 0x80 and above from being sign-extended into the
  // higher bits.
  auto le32 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(webp[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(webp[at + 1])) << 8 |
           static_cast<std::size_t>(static_cast<unsigned char>(webp[at + 2])) << 16 |
           static_cast<std::size_t>(static_cast<unsigned char>(webp[at + 3])) << 24;
  };
  // A RIFF header takes 12 bytes and a chunk header 8, so 20 is the least that can be looked at;
  // VP8X marks the extended container.
  if (webp.size() < 20 || webp.compare(12, 4, "VP8X") != 0) return webp;
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    std::size_t size = le32(at + 4);
    // A chunk that claims to run past the end stops the walk, and the input is returned unchanged.
    if (at + 8 + size > webp.size()) break;
    if (webp.compare(at, 4, "VP8L") == 0) {
      std::string out = "RIFF";
      std::size_t padded = size + (size & 1);
      // The RIFF size leaves out its own 8 bytes and counts WEBP, the chunk header and the padded
      // data: 101 bytes of data are padded to 102 and give 4 + 8 + 102 = 114.
      std::uint32_t riff = static_cast<std::uint32_t>(4 + 8 + padded);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(riff >> (8 * i)));
      out += "WEBP";
      out.append(webp, at, 8 + size);
      if (size & 1) out.push_back('\0');
      return out;
    }
    // The stored size excludes the padding byte after odd-sized data, so it is added here;
    // otherwise the next header would be read one byte early.
    at += 8 + size + (size & 1);
  }
  return webp;
}

}  // namespace

Format SniffFormat(std::span<const std::uint8_t> d) {
  if (StartsWith(d, 0, "\x89PNG\r\n\x1a\n")) return Format::kPNG;
  if (StartsWith(d, 0, "\xff\xd8\xff")) return Format::kJPEG;
  // RIFF also holds other kinds of file, such as AVI, so the form type at byte 8 has to match too.
  if (StartsWith(d, 0, "RIFF") && StartsWith(d, 8, "WEBP")) return Format::kWebP;
  if (StartsWith(d, 0, "GIF87a") || StartsWith(d, 0, "GIF89a")) return Format::kGIF;
  // The lengths are given because a magic with a zero byte would otherwise be cut short: the first
  // would shrink to three bytes, the second to two.
  if (StartsWith(d, 0, std::string_view("II*\0", 4)) || StartsWith(d, 0, std::string_view("MM\0*", 4)))
    return Format::kTIFF;
  if (StartsWith(d, 0, "BM") && d.size() >= 26) return Format::kBMP;
  return Format::kUnknown;
}

std::string_view MimeType(Format f) {
  switch (f) {
    case Format::kPNG: return "image/png";
    case Format::kJPEG: return "image/jpeg";
    case Format::kWebP: return "image/webp";
    case Format::kGIF: return "image/gif";
    case Format::kBMP: return "image/bmp";
    case Format::kTIFF: return "image/tiff";
    case Format::kUnknown: break;
  }
  return {};
}

Result<> CheckImageSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0)
    return Fail(fmt::format("image: invalid size {} x {} pixels", width, height));
  // Dividing the limit avoids a product that could overflow. For 16385 x 16384, 268435456 / 16384
  // = 16384, and 16385 is more, so it is refused; height is known to be positive here.
  if (width > kMaxImagePixels / height)
    return Fail(fmt::format("image of {} x {} pixels exceeds the limit of {} pixels", width,
                            height, kMaxImagePixels));
  return {};
}

Result<ImageSize> ReadPNGSize(std::span<const std::uint8_t> data) {
  if (SniffFormat(data) != Format::kPNG) return Fail("png: not a PNG file");
  detail::PngReader reader;
  BRK_TRY(reader.Open(data));
  return ImageSize{reader.Width(), reader.Height()};
}

Result<Image> DecodeImage(std::span<const std::uint8_t> data) {
  Format format = SniffFormat(data);
  if (format == Format::kUnknown) return Fail("image: unknown format");
  if (format == Format::kPNG) return DecodePNG(data);
  BRK_TRY(detail::EnsureVips());
  // This reference is given back by hand on the three ways out below: size refused, picture
  // decoded, and VError caught. A new return needs its own unref.
  VipsBlob* blob = BorrowBlob(data);
  try {
    vips::VImage in;
    auto opts = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    switch (format) {
      case Format::kJPEG: in = vips::VImage::jpegload_buffer(blob, opts); break;
      case Format::kWebP: in = vips::VImage::webpload_buffer(blob, opts); break;
      case Format::kGIF: in = vips::VImage::gifload_buffer(blob, opts); break;
      case Format::kTIFF: in = vips::VImage::tiffload_buffer(blob, opts); break;
      // libvips reads BMP only through ImageMagick; the magic bytes above make sure
      // that is the only kind of file it is handed.
      case Format::kBMP: in = vips::VImage::magickload_buffer(blob, opts); break;
      default: break;
    }
    // The loaders have read the header only: refuse a bomb before its pixels.
    if (auto size = CheckImageSize(in.width(), in.height()); !size) {
      vips_area_unref(VIPS_AREA(blob));
      return std::unexpected(size.error());
    }
    // libvips works lazily: the pixels are decoded in this call, so the blob is released only
    // after it, and damaged data can still throw here.
    Image img = detail::ToImage(in);
    vips_area_unref(VIPS_AREA(blob));
    return img;
  } catch (const vips::VError& e) {
    vips_area_unref(VIPS_AREA(blob));
    return Fail(VipsErrorText(e));
  }
}

Result<std::string> EncodePNG(const Image& input, int level) {
  BRK_TRY(CheckImage(input));
  const Image* img = &input;
  Image rgb;
  if (input.bands == 4 && OpaqueAlpha(input)) {
    rgb = DropAlpha(input);
    img = &rgb;
  }
  SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail("png: out of memory");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, std::clamp(level, 0, 9));
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(img->width);
  ihdr.height = static_cast<std::uint32_t>(img->height);
  ihdr.bit_depth = 8;
  ihdr.color_type = img->bands == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return Fail("png: " + SpngText(rc));
  // SPNG_FMT_PNG takes the pixels as the header describes them, so color_type has to agree with
  // bands; finalizing also writes the end of the file.
  if (int rc = spng_encode_image(ctx.get(), img->pixels.data(), img->pixels.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE);
      rc != 0)
    return Fail("png: " + SpngText(rc));
  std::size_t len = 0;
  int err = 0;
  // libspng hands the buffer over to the caller, hence the copy into a string and the std::free.
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) return Fail("png: " + SpngText(err));
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

Result<std::string> EncodeWebPLossless(const Image& input, int effort) {
  BRK_TRY(CheckImage(input));
  if (input.width > kWebPMaxDimension || input.height > kWebPMaxDimension)
    return Fail(fmt::format("image of {} x {} pixels exceeds the lossless WebP limit of {} pixels",
                            input.width, input.height, kWebPMaxDimension));
  BRK_TRY(detail::EnsureVips());
  Image rgb;
  const Image* img = &input;
  if (input.bands == 4 && OpaqueAlpha(input)) {
    rgb = DropAlpha(input);
    img = &rgb;
  }
  try {
    auto opts = vips::VImage::option()
                    ->set("lossless", true)
                    ->set("effort", std::clamp(effort, 0, 6))
                    ->set("strip", true);
    return SimpleLosslessWebP(TakeBlob(detail::View(*img).webpsave_buffer(opts)));
  } catch (const vips::VError& e) {
    return Fail(VipsErrorText(e));
  }
}

Result<std::string> EncodeForExtension(const Image& img, std::string_view ext, int png_level) {
  std::string e = core::AsciiLower(ext);
  if (e == ".png") return EncodePNG(img, png_level);
  BRK_TRY(CheckImage(img));
  // Unknown names are refused before libvips is started, which also leaves .tif and .tiff as the
  // only ones to reach the last return.
  if (e != ".jpg" && e != ".jpeg" && e != ".gif" && e != ".tif" && e != ".tiff" && e != ".bmp")
    return Fail(fmt::format("unsupported image extension \"{}\"", ext));
  BRK_TRY(detail::EnsureVips());
  try {
    vips::VImage v = detail::View(img);
    if (e == ".jpg" || e == ".jpeg") {
      // JPEG has no alpha: flatten onto white as image viewers show it.
      if (v.bands() == 4) v = v.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
      return TakeBlob(v.jpegsave_buffer(vips::VImage::option()->set("Q", 95)->set("strip", true)));
    }
    if (e == ".gif") return TakeBlob(v.gifsave_buffer());
    if (e == ".bmp")
      return TakeBlob(v.magicksave_buffer(vips::VImage::option()->set("format", "bmp")));
    return TakeBlob(v.tiffsave_buffer());
  } catch (const vips::VError& e2) {
    return Fail(VipsErrorText(e2));
  }
}

}  // namespace brishka::imaging
