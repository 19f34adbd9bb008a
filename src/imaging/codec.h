// Decoding and encoding of image files. PNG is read by imaging/png_reader.h (libdeflate
// for 8-bit RGB and RGBA, libspng for every other kind) and written with libspng; the
// other formats go through libvips. Every function is safe to
// call from any thread; libvips is started on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "imaging/image.h"

namespace brishka::imaging {

enum class Format { kUnknown, kPNG, kJPEG, kWebP, kGIF, kBMP, kTIFF };

// The format the first bytes announce (no decoding).
Format SniffFormat(std::span<const std::uint8_t> data);
// "image/png", ... ; empty for kUnknown.
std::string_view MimeType(Format f);

// Most pixels a picture may have to be decoded: a 16384 x 16384 upscale result (1 GiB as
// RGBA). A file can announce 65535 x 65535 pixels (16 GiB) in a few bytes; such files
// are refused from their header, before anything is allocated for the pixels.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{16384} * 16384;

// Most bytes an image file may have to be read at all. No image we write is larger (model
// answers are capped at 256 MiB, upscale results at 512 MiB); a bigger file in the image
// folder, or one brought in from elsewhere, is not read into memory.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{512} << 20;

// Fails with "image of W x H pixels exceeds the limit of N pixels" above kMaxImagePixels,
// and for a width or height that is not positive.
Result<> CheckImageSize(std::int64_t width, std::int64_t height);

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The size a PNG file's header announces, read without decoding the picture. Fails for
// data that is not PNG, a header that does not read, and sizes above the limit
// (CheckImageSize); a file that passes may still fail to decode.
Result<ImageSize> ReadPNGSize(std::span<const std::uint8_t> data);

// Decodes PNG, JPEG, WebP, GIF (first frame), BMP or TIFF, found by content, into 8-bit
// RGB, or RGBA when the file has transparency. Fails for anything else, and for files
// above the size limit (CheckImageSize).
Result<Image> DecodeImage(std::span<const std::uint8_t> data);

// zlib levels for PNG: the default for image files, the fastest for thumbnails (a small,
// noisy picture takes three times longer at level 6 for about 15 % fewer bytes; see
// bench/imaging_bench.cpp).
inline constexpr int kPngDefaultLevel = 6;
inline constexpr int kPngFastLevel = 1;

// PNG with adaptive row filters at zlib `level`. An RGBA image whose alpha is opaque
// everywhere is written as RGB.
Result<std::string> EncodePNG(const Image& img, int level = kPngDefaultLevel);

// Effort (0 fastest .. 6 smallest) of lossless WebP, chosen from the benchmark of size
// against time on a grainy and a smoother photo (bench/imaging_bench.cpp): 0 comes out
// larger than the PNG; 2, 3 and 4 write the same bytes, 2 the fastest of them; 1 saves
// a little time for slightly larger files on smooth pictures; 5 and 6 take longer still
// for about 1 % less.
inline constexpr int kWebPEffort = 2;
// Largest width or height lossless WebP can hold.
inline constexpr int kWebPMaxDimension = 16383;

// Lossless WebP. Fails for an image wider or taller than kWebPMaxDimension.
Result<std::string> EncodeWebPLossless(const Image& img, int effort = kWebPEffort);

// The encoder a file extension names (lower or upper case): ".jpg"/".jpeg" JPEG at
// quality 95, ".png" PNG, ".gif" GIF, ".tif"/".tiff" TIFF, ".bmp" BMP. Fails for any
// other extension with "unsupported image extension ...". `png_level` as for EncodePNG.
Result<std::string> EncodeForExtension(const Image& img, std::string_view ext,
                                       int png_level = kPngDefaultLevel);

}  // namespace brishka::imaging
