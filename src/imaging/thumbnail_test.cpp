#include "imaging/thumbnail.h"

#include <gtest/gtest.h>

#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "support/temp_home.h"

namespace brishka::imaging {
namespace {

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
    EXPECT_NEAR(mean(*thumb), mean(img), 6) << c.name;
  }
  auto small = RenderThumbnail(home.path() / "a.png", 1024, 1024);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 640);
  EXPECT_TRUE(small->pixels == img.pixels);
  EXPECT_FALSE(RenderThumbnail(home.path() / "missing.png", 200, 200));
}

TEST(ThumbnailTest, FallbackPlaceholderDrawsTheGreyCross) {
  Image img = FallbackPlaceholder(60, 40);
  auto at = [&](int x, int y) { return img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3]; };
  EXPECT_EQ(at(0, 0), 100);
  EXPECT_EQ(at(1, 0), 100);  // two pixels wide when wider than 50
  EXPECT_EQ(at(59, 0), 100);
  EXPECT_EQ(at(58, 0), 100);
  EXPECT_EQ(at(39, 39), 100);
  EXPECT_EQ(at(20, 39), 100);
  EXPECT_EQ(at(30, 5), 200);
  EXPECT_EQ(at(0, 39), 200);
  Image narrow = FallbackPlaceholder(20, 20);
  EXPECT_EQ(narrow.pixels[3], 200);  // (1, 0): one pixel wide
  int dark = 0;
  for (std::size_t k = 0; k < narrow.pixels.size(); k += 3) dark += narrow.pixels[k] == 100;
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
    EXPECT_EQ(px(0, 0)[0], 240);
    EXPECT_EQ(px(w - 1, h - 1)[2], 240);
    // The logo's dark blue fills the middle: the centre square is far darker than grey.
    int side = std::min(256, std::max(1, static_cast<int>(std::min(w, h) * 0.8)));
    double sum = 0;
    int n = 0;
    for (int y = h / 2 - side / 4; y <= h / 2 + side / 4; ++y)
      for (int x = w / 2 - side / 4; x <= w / 2 + side / 4; ++x, ++n) sum += px(x, y)[0];
    EXPECT_LT(sum / n, 160) << w << "x" << h;
  }
  auto png = LogoPlaceholderPNG(200, 200);
  ASSERT_TRUE(png);
  EXPECT_EQ(SniffFormat(testing::Bytes(*png)), Format::kPNG);
}

}  // namespace
}  // namespace brishka::imaging
