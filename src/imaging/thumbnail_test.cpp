/*
 * Checks thumbnail sizes and pixels, both placeholder pictures and the errors for files that must
 * be refused. Sources are generated rather than stored: SourcePNG encodes a synthetic photo in a
 * chosen PNG layout, the test writes it into a temporary home, and RenderThumbnail reads it from
 * there. LibvipsThumbnail makes a reference from the same bytes, and MeanDifference reduces the
 * two pictures to one number that must stay below a threshold. That comparison reads both pictures
 * with one index, so size and band count have to be asserted first.
 */
#include "imaging/thumbnail.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstdlib>

#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "imaging/vips_support.h"
#include "support/temp_home.h"

namespace brishka::imaging {
namespace {


// A PNG of any colour type and bit depth, made from a photo-like picture: grey is the
// luma, palettes index a 3-3-2 colour cube, 16-bit samples get a varying low byte.
std::string SourcePNG(int w, int h, int color_type, int depth, bool trns = false) {
  // A fourth band is requested for the two colour types that store alpha; with three bands, p[3]
  // below would be the next pixel's red.
  Image photo = testing::SyntheticPhoto(w, h, color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                                                      color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
                                                  ? 4 : 3, 7);
  const int channels = color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3
                       : color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                       : color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2 : 1;
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    // The bit buffer starts afresh on each row because PNG rows begin on a byte boundary.
    std::uint32_t bits = 0;
    int nbits = 0;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &photo.pixels[(static_cast<std::size_t>(y) * w + x) * photo.bands];
      int grey = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
      int values[4];
      // Red keeps three bits, green three and blue two: (200, 100, 50) gives 6 << 5 | 3 << 2 | 0 =
      // 204. The palette below turns entry 204 back into (218, 109, 0).
      if (color_type == SPNG_COLOR_TYPE_INDEXED) values[0] = (p[0] >> 5) << 5 | (p[1] >> 5) << 2 | p[2] >> 6;
      else if (channels <= 2) values[0] = grey, values[1] = photo.bands == 4 ? p[3] : 255;
      else for (int c = 0; c < channels; ++c) values[c] = p[c];
      for (int c = 0; c < channels; ++c) {
        if (depth == 16) {  // the encoder takes 16-bit samples in host byte order
          // The 8-bit value becomes the high byte: 200 at x = 10, y = 3 gives 200 * 256 + 73 =
          // 51273.
          const auto sample = static_cast<std::uint16_t>(values[c] << 8 | ((x * 7 + y) & 255));
          raw.insert(raw.end(), reinterpret_cast<const std::uint8_t*>(&sample),
                     reinterpret_cast<const std::uint8_t*>(&sample) + 2);
        } else if (depth == 8) {
          raw.push_back(static_cast<std::uint8_t>(values[c]));
        } else {  // low bit depths, packed from the high bit
          // Only the top bits of each value survive. At depth 4 the greys 200 and 100 become 12
          // and 6, packed into one byte as 0xC6.
          bits = bits << depth | static_cast<std::uint32_t>(values[c] >> (8 - depth));
          nbits += depth;
          if (nbits == 8) raw.push_back(static_cast<std::uint8_t>(bits)), bits = 0, nbits = 0;
        }
      }
    }
    // A row may end inside a byte: 803 samples of 4 bits fill 401 bytes and half of another. The
    // leftover bits move to the high end, where a decoder looks for them.
    if (nbits > 0) raw.push_back(static_cast<std::uint8_t>(bits << (8 - nbits)));
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  // Without this option the encoder expects a file or stream to write to instead of keeping the
  // output in memory.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(w);
  ihdr.height = static_cast<std::uint32_t>(h);
  ihdr.bit_depth = static_cast<std::uint8_t>(depth);
  ihdr.color_type = static_cast<std::uint8_t>(color_type);
  spng_set_ihdr(ctx.get(), &ihdr);
  if (color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = 256;
    // The inverse of the 3-3-2 index: each field is stretched over 0..255, so the largest red
    // field, 7, becomes 7 * 255 / 7 = 255.
    for (int i = 0; i < 256; ++i)
      plte.entries[i] = {static_cast<std::uint8_t>((i >> 5) * 255 / 7),
                         static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7),
                         static_cast<std::uint8_t>((i & 3) * 255 / 3), 0};
    spng_set_plte(ctx.get(), &plte);
    if (trns) {
      spng_trns t{};
      t.n_type3_entries = 256;
      // Indexes below 64 are those whose red field is 0 or 1. They get alpha 0, 4, ... 252 and the
      // rest stay opaque, so the file has transparent, partly transparent and solid pixels.
      for (int i = 0; i < 256; ++i) t.type3_alpha[i] = static_cast<std::uint8_t>(i < 64 ? i * 4 : 255);
      spng_set_trns(ctx.get(), &t);
    }
  }
  std::string out = testing::EncodeWithSpng(ctx.get(), raw.data(), raw.size());
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_FALSE(out.empty());
  return out;
}

// What libvips makes of the same file: its own PNG decoder, then its resampler to
// exactly `tw` x `th` on premultiplied alpha.
Image LibvipsThumbnail(const std::string& png, int tw, int th) {
  EXPECT_TRUE(detail::EnsureVips());
  VipsBlob* blob = detail::BorrowBlob(testing::Bytes(png));
  vips::VImage v = vips::VImage::pngload_buffer(blob);
  // Loading is lazy and still reads from the borrowed bytes; ToImage forces the full decode, so
  // the blob may be released only after it.
  Image decoded = detail::ToImage(v);
  vips_area_unref(VIPS_AREA(blob));
  vips::VImage in = detail::View(decoded);
  // Resampling straight colour would let the hidden colour of transparent pixels bleed into
  // visible neighbours.
  if (decoded.bands == 4) in = in.premultiply();
  // The two scales are set separately because dropping the fraction makes them differ: 1000x333 to
  // 200x66 is 0.2 across but about 0.198 down.
  vips::VImage out = in.resize(static_cast<double>(tw) / in.width(),
                               vips::VImage::option()->set("vscale", static_cast<double>(th) / in.height()));
  if (decoded.bands == 4) out = out.unpremultiply();
  out = out.cast(VIPS_FORMAT_UCHAR);
  // Rounding inside the resize may miss the wanted size by a pixel; this forces exactly `tw` x
  // `th`, repeating edge pixels where some are lacking.
  out = out.embed(0, 0, tw, th, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return detail::ToImage(out);
}

// Mean absolute difference per sample; colour counts only where both are visible.
double MeanDifference(const Image& a, const Image& b) {
  double sum = 0;
  std::size_t n = 0;
  // The length and stride come from `a` alone, so `b` must have the same size and band count.
  for (std::size_t i = 0; i < a.pixels.size(); i += a.bands) {
    bool visible = a.bands != 4 || (a.pixels[i + 3] > 32 && b.pixels[i + 3] > 32);
    for (int c = 0; c < a.bands; ++c) {
      // Alpha itself still counts for invisible pixels. Alpha 0 against 255 adds one sample with
      // difference 255, so a wrong transparency cannot hide.
      if (c < 3 && !visible) continue;
      sum += std::abs(a.pixels[i + c] - b.pixels[i + c]);
      ++n;
    }
  }
  return n ? sum / n : 0;
}

// The rows cover each side limiting and the rounding down: 1000x333 gives 333 * 200 / 1000 = 66.6,
// so 66, and 5000x1 gives 0.04, raised to 1.
TEST(ThumbnailTest, FitsWithinTheBoxNeverEnlarging) {
  struct Case {
    int w, h, bw, bh, tw, th;
  } cases[] = {
      {100, 50, 200, 200, 100, 50},   {1000, 500, 200, 200, 200, 100}, {500, 1000, 200, 200, 100, 200},
      {1024, 1024, 128, 128, 128, 128}, {1000, 333, 200, 200, 200, 66}, {333, 1000, 200, 200, 66, 200},
      {1024, 768, 200, 100, 133, 100}, {5000, 1, 200, 200, 200, 1},    {200, 200, 200, 200, 200, 200},
      {201, 200, 200, 200, 200, 199},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitWithin(c.w, c.h, c.bw, c.bh), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
}

TEST(ThumbnailTest, RendersEveryFormatToTheFittedSize) {
  brishka::testing::TempHome home;
  Image img = testing::SyntheticPhoto(640, 480, 3, 3);
  struct Case {
    const char* name;
    Result<std::string> data;
  } cases[] = {
      {"a.png", EncodePNG(img)},       {"a.jpg", EncodeForExtension(img, ".jpg")},
      {"a.webp", EncodeWebPLossless(img)}, {"a.gif", EncodeForExtension(img, ".gif")},
      {"a.tif", EncodeForExtension(img, ".tif")},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.data) << c.name;
    auto path = home.path() / c.name;
    testing::WriteAll(path, *c.data);
    auto thumb = RenderThumbnail(path, 200, 200);
    ASSERT_TRUE(thumb) << c.name << ": " << thumb.error().Text();
    EXPECT_EQ(thumb->width, 200) << c.name;
    EXPECT_EQ(thumb->height, 150) << c.name;
    // An average of the source, not a blank: the mean stays near the source's mean.
    auto mean = [](const Image& i) {
      double s = 0;
      for (std::size_t k = 0; k < i.pixels.size(); k += i.bands) s += i.pixels[k];
      return s / (i.pixels.size() / i.bands);
    };
    // Compares the first band only. The tolerance of 6 levels leaves room for lossy formats and
    // resampling, yet a blank or badly shifted picture would normally fall outside it.
    EXPECT_NEAR(mean(*thumb), mean(img), 6) << c.name;
  }
  auto small = RenderThumbnail(home.path() / "a.png", 1024, 1024);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 640);
  // The box is larger than the picture and PNG is lossless, so the pixels must come back exactly.
  EXPECT_TRUE(small->pixels == img.pixels);
  EXPECT_FALSE(RenderThumbnail(home.path() / "missing.png", 200, 200));
}

// PNG thumbnails are made while the rows are decoded; whatever the colour type, depth
// or size, they must match libvips' own decode and resample in size and, closely, in
// pixels. Interlaced files and files less than twice the thumbnail take the full decode.
TEST(ThumbnailTest, PngThumbnailsMatchLibvipsForEveryKindOfPng) {
  brishka::testing::TempHome home;
  // Some rows sit close to the switch between the two decode paths: 401x257 becomes 200x128, just
  // over twice in both directions, while 300x150 becomes 200x100, only 1.5 times. The thin strip,
  // 3000x7, tests a height that would drop to zero and is held at 1.
  struct Case {
    const char* name;
    int w, h, box_w, box_h, color_type, depth;
    bool trns = false;
  } cases[] = {
      {"rgb 1024", 1024, 1024, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 8},
      {"rgb wide", 1001, 333, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 8},
      {"rgb tall odd box", 333, 1001, 129, 77, SPNG_COLOR_TYPE_TRUECOLOR, 8},
      {"rgb exact factor", 800, 600, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 8},
      {"rgb barely twice", 401, 257, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 8},
      {"rgb under twice", 300, 150, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 8},
      {"rgba odd", 517, 389, 100, 100, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8},
      {"rgb 16-bit", 640, 480, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 16},
      {"rgb 16-bit under twice", 300, 150, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 16},
      {"rgba 16-bit", 641, 479, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16},
      {"palette", 600, 400, 200, 200, SPNG_COLOR_TYPE_INDEXED, 8},
      {"palette with tRNS", 601, 401, 150, 150, SPNG_COLOR_TYPE_INDEXED, 8, true},
      {"grey", 800, 600, 200, 200, SPNG_COLOR_TYPE_GRAYSCALE, 8},
      {"grey 4-bit", 803, 601, 200, 200, SPNG_COLOR_TYPE_GRAYSCALE, 4},
      {"grey alpha", 700, 300, 200, 200, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8},
      {"thin strip", 3000, 7, 200, 200, SPNG_COLOR_TYPE_TRUECOLOR, 8},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& c : cases) files.emplace_back(c.name, SourcePNG(c.w, c.h, c.color_type, c.depth, c.trns));
  // An interlaced file, written by libvips.
  ASSERT_TRUE(detail::EnsureVips());
  Image photo = testing::SyntheticPhoto(900, 700, 3, 2);
  VipsBlob* saved = detail::View(photo).pngsave_buffer(vips::VImage::option()->set("interlace", true));
  files.emplace_back("interlaced", detail::TakeBlob(saved));

  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, png] = files[i];
    // The interlaced file was appended after the table's files and has no row there, so its size
    // and box are given here.
    const int w = i < std::size(cases) ? cases[i].w : 900, h = i < std::size(cases) ? cases[i].h : 700;
    const int bw = i < std::size(cases) ? cases[i].box_w : 200, bh = i < std::size(cases) ? cases[i].box_h : 200;
    auto path = home.path() / (std::to_string(i) + ".png");
    testing::WriteAll(path, png);
    auto thumb = RenderThumbnail(path, bw, bh);
    ASSERT_TRUE(thumb) << name << ": " << thumb.error().Text();
    auto [tw, th] = FitWithin(w, h, bw, bh);
    ASSERT_EQ(thumb->width, tw) << name;
    ASSERT_EQ(thumb->height, th) << name;
    Image reference = LibvipsThumbnail(png, tw, th);
    ASSERT_EQ(thumb->bands, reference.bands) << name;
    // A mean over the whole picture, in levels of 0..255: small differences between the resamplers
    // pass, while a shifted or wrongly coloured picture should not.
    EXPECT_LT(MeanDifference(*thumb, reference), 2.0) << name;
  }
}

TEST(ThumbnailTest, FallbackPlaceholderDrawsTheGreyCross) {
  Image img = FallbackPlaceholder(60, 40);
  // Reads the first of the three bands, which is enough to tell line from background.
  auto at = [&](int x, int y) { return img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3]; };
  EXPECT_EQ(at(0, 0), 100);
  EXPECT_EQ(at(1, 0), 100);  // two pixels wide when wider than 50
  EXPECT_EQ(at(59, 0), 100);
  EXPECT_EQ(at(58, 0), 100);
  // On the last row the left line has reached x = 39 and the right one 59 - 39 = 20. In a canvas
  // wider than tall they do not end in the bottom corners, hence the background at (0, 39).
  EXPECT_EQ(at(39, 39), 100);
  EXPECT_EQ(at(20, 39), 100);
  EXPECT_EQ(at(30, 5), 200);
  EXPECT_EQ(at(0, 39), 200);
  Image narrow = FallbackPlaceholder(20, 20);
  EXPECT_EQ(narrow.pixels[3], 200);  // (1, 0): one pixel wide
  int dark = 0;
  for (std::size_t k = 0; k < narrow.pixels.size(); k += 3) dark += narrow.pixels[k] == 100;
  // Two lines of one pixel on each of 20 rows. They never share a pixel, since y = 19 - y has no
  // whole solution.
  EXPECT_EQ(dark, 40);
  auto png = FallbackPlaceholderPNG(60, 40);
  ASSERT_TRUE(png);
  EXPECT_EQ(*DecodeImage(testing::Bytes(*png)), img);
}

TEST(ThumbnailTest, LogoPlaceholderCentresTheLogoOnLightGrey) {
  for (auto [w, h] : {std::pair{200, 200}, {128, 64}, {1024, 1024}, {17, 17}}) {
    auto img = LogoPlaceholder(w, h);
    ASSERT_TRUE(img) << img.error().Text();
    ASSERT_EQ(img->width, w);
    ASSERT_EQ(img->height, h);
    auto px = [&](int x, int y) { return &img->pixels[(static_cast<std::size_t>(y) * w + x) * 3]; };
    // The logo takes at most 0.8 of the shorter side, so the corners must show plain background.
    EXPECT_EQ(px(0, 0)[0], 240);
    EXPECT_EQ(px(w - 1, h - 1)[2], 240);
    // The logo's dark blue fills the middle: the centre square is far darker than grey.
    int side = std::min(256, std::max(1, static_cast<int>(std::min(w, h) * 0.8)));
    double sum = 0;
    int n = 0;
    // Samples a square about half as wide as the logo. For 1024x1024 the side is capped at 256 and
    // the square reaches 64 pixels each way from the centre; for 17x17 the side is 13 and it
    // reaches 3.
    for (int y = h / 2 - side / 4; y <= h / 2 + side / 4; ++y)
      for (int x = w / 2 - side / 4; x <= w / 2 + side / 4; ++x, ++n) sum += px(x, y)[0];
    EXPECT_LT(sum / n, 160) << w << "x" << h;
  }
  auto png = LogoPlaceholderPNG(200, 200);
  ASSERT_TRUE(png);
  EXPECT_EQ(SniffFormat(testing::Bytes(*png)), Format::kPNG);
}

// A picture in the image folder is anyone's: a bomb, or a file far larger than any image
// we write, fails without its pixels or its bytes being taken into memory.
TEST(ThumbnailTest, HostileFilesFailWithoutBeingDecoded) {
  brishka::testing::TempHome home;
  // `expect` is a part of the error text, so each file must fail for its own reason. The 8000x8000
  // file has to get past the pixel limit and fail on its missing data instead.
  struct Case {
    const char* name;
    std::string data;
    std::string expect;
  } cases[] = {
      {"bomb.png", testing::PngAnnouncing(65535, 65535), "exceeds the limit"},
      {"bomb.jpg", testing::JpegAnnouncing(65500, 65500), "exceeds the limit"},
      {"bomb.webp", testing::WebPAnnouncing(65535, 65535), "bad image dimensions"},
      {"cut.png", testing::PngAnnouncing(8000, 8000), "cut short"},
      {"empty.png", "", "unknown format"},
  };
  for (const auto& c : cases) {
    testing::WriteAll(home.path() / c.name, c.data);
    auto thumb = RenderThumbnail(home.path() / c.name, 200, 200);
    ASSERT_FALSE(thumb) << c.name;
    EXPECT_NE(thumb.error().Text().find(c.expect), std::string::npos) << c.name << ": " << thumb.error().Text();
  }
  // 600 MiB that take no disk space: refused from the size alone.
  const auto huge = home.path() / "huge.png";
  // The header announces just 64x64, so the pixel limit cannot be what refuses this file.
  testing::WriteAll(huge, testing::PngAnnouncing(64, 64));
  // Growing the file leaves a hole that reads as zeros. 600 MiB is 629145600 bytes, above the
  // limit of 536870912.
  std::filesystem::resize_file(huge, std::uintmax_t{600} << 20);
  auto thumb = RenderThumbnail(huge, 200, 200);
  ASSERT_FALSE(thumb);
  EXPECT_NE(thumb.error().Text().find("file larger than 536870912 bytes"), std::string::npos) << thumb.error().Text();
}

}  // namespace
}  // namespace brishka::imaging
