/*
 * Exercises the codec by round trips and by refusals, on data made in memory. Lossless formats
 * have to give back the same pixels, lossy ones the same size and a small mean difference. PNG
 * gets the closest look: single-filter files, many data chunks, damage and truncation. Most files
 * come from the codec's own encoders, while PngWithFilter drives libspng directly to fix the row
 * filter, which EncodePNG does not let a caller choose.
 */
#include "imaging/codec.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdlib>
#include <memory>

#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "imaging/vips_support.h"

namespace brishka::imaging {
namespace {

using testing::Bytes;

TEST(CodecTest, SniffsFormatsByContent) {
  // Data with zero bytes is built with an explicit length, since a plain literal would end at the
  // first zero. The bare BM case falls short of the 26 bytes SniffFormat asks for.
  struct Case {
    std::string data;
    Format format;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\nrest", 12), Format::kPNG},
      {"\xff\xd8\xff\xe0....", Format::kJPEG},
      {std::string("RIFF\0\0\0\0WEBPVP8L", 16), Format::kWebP},
      {std::string("RIFF\0\0\0\0AVI LIST", 16), Format::kUnknown},
      {"GIF89a....", Format::kGIF},
      {std::string("II*\0....", 8), Format::kTIFF},
      {std::string("MM\0*....", 8), Format::kTIFF},
      {"BM" + std::string(40, '\0'), Format::kBMP},
      {"BM", Format::kUnknown},
      {"<svg></svg>", Format::kUnknown},
      {"", Format::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffFormat(Bytes(c.data)), c.format) << c.data;
}

// A PNG of `img` whose rows all use one filter type (0 none .. 4 Paeth).
std::string PngWithFilter(const Image& img, int filter) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // libspng's filter choices are consecutive bit flags starting with None, so shifting by 4 gives
  // Paeth; with one flag set, the encoder has no other filter to choose.
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE << filter);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(img.width);
  ihdr.height = static_cast<std::uint32_t>(img.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = img.bands == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  std::string out = testing::EncodeWithSpng(ctx.get(), img.pixels.data(), img.pixels.size());
  EXPECT_FALSE(out.empty());
  return out;
}

// Truecolour PNGs are inflated and unfiltered by our own code: every filter type, image
// data split over many IDAT chunks (libvips writes small ones) and odd widths must come
// back exactly; a damaged chunk must fail rather than give wrong pixels.
TEST(CodecTest, TruecolourPngsDecodeExactlyWithEveryFilter) {
  // View and TakeBlob are called directly below, so libvips has to be started here rather than by
  // an encoder.
  ASSERT_TRUE(detail::EnsureVips());
  for (int bands : {3, 4}) {
    // A single pixel has no neighbour to the left or above; 61 pixels of 3 bands give an odd row
    // of 183 bytes.
    for (auto [w, h] : {std::pair{1, 1}, {61, 43}, {300, 7}}) {
      Image img = testing::SyntheticPhoto(w, h, bands, 11);
      if (bands == 4)  // alpha that varies everywhere, not only on the left
        for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = static_cast<std::uint8_t>(i * 37);
      for (int filter = 0; filter <= 4; ++filter) {
        auto decoded = DecodeImage(Bytes(PngWithFilter(img, filter)));
        ASSERT_TRUE(decoded) << decoded.error().Text();
        EXPECT_EQ(*decoded, img) << bands << " bands " << w << "x" << h << " filter " << filter;
      }
    }
  }
  Image big = testing::SyntheticPhoto(640, 480, 4, 3);
  std::string split = detail::TakeBlob(detail::View(big).pngsave_buffer());
  int idat_chunks = 0;
  // Resuming 4 bytes on skips the match just counted. With a single chunk the comparison below
  // would not cover split data, so the next assertion guards that.
  for (auto at = split.find("IDAT"); at != std::string::npos; at = split.find("IDAT", at + 4)) ++idat_chunks;
  ASSERT_GT(idat_chunks, 1);
  EXPECT_EQ(*DecodeImage(Bytes(split)), big);

  std::string broken = PngWithFilter(big, 4);
  broken[broken.size() / 2] ^= 0x55;  // inside the image data: its CRC no longer matches
  EXPECT_FALSE(DecodeImage(Bytes(broken)));
}

TEST(CodecTest, LosslessFormatsRoundTripExactly) {
  for (int bands : {3, 4}) {
    Image img = testing::SyntheticPhoto(61, 43, bands, 7);
    // The encoders run while this table is filled, and their errors are looked at in the loop. The
    // upper-case extension also covers the lower-casing in EncodeForExtension.
    struct Case {
      const char* name;
      Result<std::string> data;
    } cases[] = {
        {"png", EncodePNG(img)},
        {"webp", EncodeWebPLossless(img)},
        {"tiff", EncodeForExtension(img, ".TIFF")},
        {"bmp", EncodeForExtension(img, ".bmp")},
    };
    for (auto& c : cases) {
      ASSERT_TRUE(c.data) << c.name << ": " << c.data.error().Text();
      auto back = DecodeImage(Bytes(*c.data));
      ASSERT_TRUE(back) << c.name << ": " << back.error().Text();
      EXPECT_EQ(back->width, 61) << c.name;
      EXPECT_EQ(back->height, 43) << c.name;
      // RGBA written as BMP is checked for its size only; the other pairs compare band count and
      // pixels.
      if (bands == 3 || std::string(c.name) != "bmp") {
        ASSERT_EQ(back->bands, bands) << c.name;
        // Colour under fully transparent pixels carries no information; encoders may
        // drop it.
        std::size_t differ = 0;
        for (std::size_t i = 0; i < img.pixels.size(); i += bands)
          if (bands == 3 || img.pixels[i + 3] != 0)
            differ += !std::equal(&img.pixels[i], &img.pixels[i] + bands, &back->pixels[i]);
        EXPECT_EQ(differ, 0u) << c.name << " bands " << bands;
      }
    }
  }
}

TEST(CodecTest, LossyAndPaletteFormatsDecodeToTheirSize) {
  Image img = testing::SyntheticPhoto(80, 50);
  for (const char* ext : {".jpg", ".JPEG", ".gif"}) {
    auto data = EncodeForExtension(img, ext);
    ASSERT_TRUE(data) << ext << ": " << data.error().Text();
    auto back = DecodeImage(Bytes(*data));
    ASSERT_TRUE(back) << ext << ": " << back.error().Text();
    EXPECT_EQ(back->width, 80);
    EXPECT_EQ(back->height, 50);
    EXPECT_EQ(back->bands, 3);
    // Close to the source on average (lossy or quantised, not garbage).
    long diff = 0;
    // Sums the absolute differences byte by byte; the integer mean is below 12 exactly when the
    // sum is below 12 times the byte count.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) diff += std::abs(img.pixels[i] - back->pixels[i]);
    EXPECT_LT(diff / static_cast<long>(img.pixels.size()), 12) << ext;
  }
}

TEST(CodecTest, PngWithOpaqueAlphaIsWrittenAsRgb) {
  Image img = testing::SyntheticPhoto(10, 10, 4);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  auto back = DecodeImage(Bytes(*EncodePNG(img)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bands, 3);
}

TEST(CodecTest, RefusesUndecodableData) {
  // Only the first fails in SniffFormat; the others carry a real signature and so reach a decoder,
  // which has to refuse them.
  for (std::string data : {std::string("not an image at all"), std::string("\x89PNG\r\n\x1a\ngarbage", 15),
                           std::string("\xff\xd8\xff\xe0garbage"), std::string("GIF89a")}) {
    EXPECT_FALSE(DecodeImage(Bytes(data))) << data;
  }
}

TEST(CodecTest, LosslessWebpRefusesImagesAboveItsLimit) {
  // One pixel over the limit and one row high, which keeps the buffer at 49152 bytes. The
  // 16383-pixel picture then shows that the limit itself is allowed.
  Image wide{16384, 1, 3, std::vector<std::uint8_t>(16384 * 3, 9)};
  auto r = EncodeWebPLossless(wide);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "image of 16384 x 1 pixels exceeds the lossless WebP limit of 16383 pixels");
  Image limit{16383, 1, 3, std::vector<std::uint8_t>(16383 * 3, 9)};
  EXPECT_TRUE(EncodeWebPLossless(limit));
}

TEST(CodecTest, UnknownExtensionIsRefused) {
  auto r = EncodeForExtension(testing::SyntheticPhoto(4, 4), ".xyz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "unsupported image extension \".xyz\"");
}

TEST(CodecTest, SizeLimitAdmitsTheLargestUpscaleOnly) {
  // The limit, 268435456, is 16384 * 16384. The product 65535 * 65535 would overflow a signed
  // 32-bit integer, and zero or negative sides have to be refused before the division.
  struct Case {
    std::int64_t w, h;
    bool ok;
  } cases[] = {
      {16384, 16384, true},  {16385, 16384, false}, {65535, 65535, false},
      {1, 268435456, true},  {1, 268435457, false}, {2147483647, 1, false},
      {0, 10, false},        {10, -1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(CheckImageSize(c.w, c.h)), c.ok) << c.w << " x " << c.h;
  EXPECT_EQ(CheckImageSize(65535, 65535).error().Text(),
            "image of 65535 x 65535 pixels exceeds the limit of 268435456 pixels");
}

// Files that announce more than they hold: refused from the header or from the length
// of their data, before the picture's memory is taken (the test process would not
// survive 16 GiB).
TEST(CodecTest, BombsAndCutFilesFailWithAClearError) {
  // 16384 x 16384 is exactly the limit, so that file passes the size check and fails on its
  // missing data instead. The loop searches for `expect` within the message, so a prefix does not
  // matter.
  struct Case {
    const char* name;
    std::string data;
    std::string expect;
  } cases[] = {
      {"png bomb", testing::PngAnnouncing(65535, 65535), "exceeds the limit of 268435456 pixels"},
      {"jpeg bomb", testing::JpegAnnouncing(65500, 65500), "exceeds the limit of 268435456 pixels"},
      // libvips takes no WebP canvas above 16383 pixels a side.
      {"webp bomb", testing::WebPAnnouncing(65535, 65535), "webp: bad image dimensions"},
      {"png at the limit, cut short", testing::PngAnnouncing(16384, 16384), "the file is cut short"},
      {"png of 4096 x 4096, cut short", testing::PngAnnouncing(4096, 4096), "the file is cut short"},
  };
  for (const auto& c : cases) {
    auto img = DecodeImage(Bytes(c.data));
    ASSERT_FALSE(img) << c.name;
    EXPECT_NE(img.error().Text().find(c.expect), std::string::npos) << c.name << ": " << img.error().Text();
  }
  // The same kind of file, whole, decodes.
  auto small = DecodeImage(Bytes(testing::PngAnnouncing(4, 1)));
  // Shows that PngAnnouncing can write a readable file, so the failures above come from size and
  // length.
  ASSERT_TRUE(small) << small.error().Text();
  EXPECT_EQ(small->width, 4);
}

TEST(CodecTest, DamagedPngFailsWithAClearError) {
  const std::string png = *EncodePNG(testing::SyntheticPhoto(64, 48));
  std::string bad_crc = png;
  // The file ends with the 12-byte IEND chunk, preceded by the 4-byte CRC of the last data chunk,
  // so this byte lies 4 before that CRC.
  bad_crc[bad_crc.size() - 20] ^= 0x55;  // inside the image data: its CRC no longer matches
  // The cuts fall after the 8-byte signature, within the header chunk (8 + 8 + 4 = 20, just past
  // the width) and halfway through the file.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"signature only", png.substr(0, 8)},
      {"cut in the header", png.substr(0, 20)},
      {"cut in the data", png.substr(0, png.size() / 2)},
      {"broken crc", bad_crc},
  };
  for (const auto& c : cases) {
    auto img = DecodeImage(Bytes(c.data));
    ASSERT_FALSE(img) << c.name;
    EXPECT_FALSE(img.error().Text().empty()) << c.name;
  }
}

}  // namespace
}  // namespace brishka::imaging
