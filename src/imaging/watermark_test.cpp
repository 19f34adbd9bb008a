/*
 * Tests the signature drawing by measuring pixels instead of comparing with stored pictures.
 * LocalNoon turns a calendar date into a time point, ApplyWatermark draws on a generated image,
 * and ChangedPixels gives the bounding box of what differs from the input. The limits on that box
 * are fractions of the font size, so small differences in glyph rendering still pass. The tests
 * pass the date explicitly, so the results do not depend on the day they run.
 */
#include "imaging/watermark.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/synthetic_image.h"

namespace brishka::imaging {
namespace {

using Clock = std::chrono::system_clock;

// Starts inside out, so the first pixel found sets all four edges through min and max. The edges
// are inclusive, and x1 stays at -1 until a pixel is found, which is what empty() tests.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};

Box ChangedPixels(const Image& before, const Image& after) {
  Box b;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      // Each image is indexed with its own band count, since a 3-band input is compared with a
      // 4-band result; alpha is not compared.
      const std::uint8_t* p = &before.pixels[(static_cast<std::size_t>(y) * before.width + x) * before.bands];
      const std::uint8_t* q = &after.pixels[(static_cast<std::size_t>(y) * after.width + x) * after.bands];
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
    }
  return b;
}

Clock::time_point LocalNoon(int year, int month, int day) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 5 March 2025 is stored as 125, 2, 5. The -1
  // lets mktime work out daylight saving time for that date.
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = 12, t.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&t));
}

TEST(WatermarkTest, TextNamesTheLocalDate) {
  EXPECT_EQ(SignatureText(LocalNoon(2025, 3, 5)), "Brishka 5 March 2025");
  EXPECT_EQ(SignatureText(LocalNoon(2024, 12, 31)), "Brishka 31 December 2024");
}

TEST(WatermarkTest, LandsInTheLowerRightCornerAtTheDocumentedSize) {
  struct Case {
    int w, h;
    // 0.03 x the shorter side: 1024 gives 30.72 and 512 gives 15.36.
    double size;
  } cases[] = {{1024, 1024, 30.72}, {1024, 512, 15.36}, {512, 1024, 15.36}};
  for (const auto& c : cases) {
    Image img = testing::SyntheticPhoto(c.w, c.h);
    auto marked = ApplyWatermark(img, LocalNoon(2025, 6, 14));
    ASSERT_TRUE(marked) << marked.error().Text();
    ASSERT_EQ(marked->bands, 4);
    Box b = ChangedPixels(img, *marked);
    ASSERT_FALSE(b.empty());
    const double margin = c.size / 2;
    // The advance ends one margin from the right edge; ink and shadow reach a little past it.
    EXPECT_NEAR(c.w - 1 - b.x1, margin, c.size * 0.35) << c.w << "x" << c.h;
    EXPECT_GT(b.y1, c.h - margin - c.size * 0.5) << c.w << "x" << c.h;
    EXPECT_LT(b.y1, c.h) << c.w << "x" << c.h;
    // About 20 script letters at this size: several font sizes wide, about one tall.
    EXPECT_GT(b.x1 - b.x0, 5 * c.size);
    EXPECT_LT(b.x1 - b.x0, 12 * c.size);
    EXPECT_GT(b.y1 - b.y0, 0.6 * c.size);
    EXPECT_LT(b.y1 - b.y0, 2.0 * c.size);
    EXPECT_GT(b.x0, c.w / 2);
    EXPECT_GT(b.y0, c.h - 3 * c.size);
  }
}

TEST(WatermarkTest, LeavesTheInputAloneAndRepeatsExactly) {
  Image img = testing::SyntheticPhoto(300, 200, 4);
  Image copy = img;
  auto when = LocalNoon(2025, 1, 2);
  auto a = ApplyWatermark(img, when);
  auto b = ApplyWatermark(img, when);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(img.pixels == copy.pixels);
  EXPECT_TRUE(a->pixels == b->pixels);
  EXPECT_FALSE(a->pixels == img.pixels);
}

TEST(WatermarkTest, SignsTinyImagesToo) {
  Image img = testing::SyntheticPhoto(32, 32);
  auto marked = ApplyWatermark(img, LocalNoon(2025, 1, 2));
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->width, 32);
  EXPECT_EQ(marked->height, 32);
  EXPECT_FALSE(ChangedPixels(img, *marked).empty());
}

TEST(WatermarkTest, ShadowIsDarkAndTextIsLight) {
  // Mid-grey lies between the two limits, so an unmarked picture fails both checks below.
  Image grey{1024, 1024, 3, std::vector<std::uint8_t>(1024 * 1024 * 3, 128)};
  auto marked = ApplyWatermark(grey, LocalNoon(2025, 1, 2));
  ASSERT_TRUE(marked);
  int darkest = 255, lightest = 0;
  for (std::size_t i = 0; i < marked->pixels.size(); i += 4) {
    darkest = std::min<int>(darkest, marked->pixels[i]);
    lightest = std::max<int>(lightest, marked->pixels[i]);
    ASSERT_EQ(marked->pixels[i + 3], 255);
  }
  EXPECT_LT(darkest, 100);
  EXPECT_GT(lightest, 200);
}

}  // namespace
}  // namespace brishka::imaging
