/*
 * Compares EncodeBlurHash with stored strings over computed pixel patterns, so no image files are
 * needed. Pattern turns a kind and a size into RGBA bytes by integer arithmetic, which gives the
 * same pixels on every run. One test covers many sizes and component counts, one feeds the same
 * colours with and without alpha, and one checks what is refused.
 */
#include "imaging/blurhash.h"

#include <gtest/gtest.h>

namespace brishka::imaging {
namespace {

// The pixel patterns the expected strings were computed from with the reference
// implementation (npm "blurhash" 2.0.5, encode()) on the same RGBA bytes.
Image Pattern(int kind, int w, int h) {
  Image img{w, h, 4, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      int r, g, b;
      if (kind == 0) {
        r = (x * 7 + y * 13) & 255, g = ((x * y) ^ (x + 3 * y)) & 255, b = (x * x + y * 5 + 40) & 255;
      } else if (kind == 1) {  // dark to light: the largest AC value is negative
        // A picture one pixel wide would divide by zero here, so the divisor falls back to 1; at
        // width 64 the last column gives 255 * 63 / 63 = 255.
        r = g = b = 255 * x / (w - 1 > 0 ? w - 1 : 1);
      } else {
        r = 255 - ((x * 3 + y) & 255), g = (y * 11) & 255, b = ((x >> 2) * (y >> 2) * 37) & 255;
      }
      p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(b), p[3] = static_cast<std::uint8_t>(((x + y) * 9) & 255);
    }
  return img;
}

// A hash holds 4 + 2 * nx * ny characters: 6 for 1 x 1 and 28 for 4 x 3. The first encodes the
// counts, so 4 x 3 gives 3 + 2 * 9 = 21, the digit L.
TEST(BlurHashTest, MatchesReferenceVectors) {
  struct Case {
    int kind, w, h, nx, ny;
    const char* hash;
  } cases[] = {
      {0, 1, 1, 1, 1, "00000e"},
      {0, 3, 2, 4, 3, "L31x,rj}S1svswb2WUoPNYWUj[S1"},
      {0, 32, 24, 4, 3, "L6HUIs04ujzT_SDz3cceL-3$*C]p"},
      {1, 64, 16, 4, 3, "LGHV9w00~qIU-;M{ofayfQfQfQfQ"},
      {2, 100, 60, 4, 3, "LpIg=kW,|cj=r@wwsTN[iLn%Wojc"},
      {2, 100, 60, 9, 9,
       "|pIg=kW,|cj=Wn$NN?w@jur@wwsTN[wySKa}sTSOiLn%WojcjsWYsTWXa}nPjujsa{jsjrjqa~o3h%jaa{f8jsa#jva#"
       "a~ocjvjufPjufSfRa~jrlKj@fPbGjvbFjrflfPn9jujsfRfOfRfOfOjwk6jsfRa{jsa{jufSfP"},
      {0, 17, 33, 1, 5, "a1HKem00030H4C"},
      {2, 7, 5, 9, 1, "8rR}EP|usU]TsU]SsU]TsU"},
      {0, 200, 150, 5, 4, "V0HV6q*aQG*bQc:JZlRnZPQ=QMdLQuZEQ]:vZ8QvZNQq"},
      // Wider than the encoder's column strips, the last one partial.
      {0, 600, 50, 4, 3, "L1HV3jrLQ?rL|9Z+Z.Z+Q8ixRDix"},
      {2, 517, 300, 4, 3, "L0HV6n=lwo=q*K27wo2I.n|L;w|E"},
      {1, 1030, 9, 9, 2, "HIHV9w00~qD%xuM{t7WBof?bD%t7WBj[ayj[ayj["},
  };
  for (const auto& c : cases) {
    auto hash = EncodeBlurHash(Pattern(c.kind, c.w, c.h), c.nx, c.ny);
    ASSERT_TRUE(hash) << hash.error().Text();
    EXPECT_EQ(*hash, c.hash) << c.kind << " " << c.w << "x" << c.h << " " << c.nx << "x" << c.ny;
  }
}

TEST(BlurHashTest, IgnoresAlphaAndAcceptsRgb) {
  Image rgba = Pattern(2, 100, 60);
  Image rgb{100, 60, 3, {}};
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4)
    rgb.pixels.insert(rgb.pixels.end(), rgba.pixels.begin() + i, rgba.pixels.begin() + i + 3);
  EXPECT_EQ(*EncodeBlurHash(rgb), "LpIg=kW,|cj=r@wwsTN[iLn%Wojc");
}

TEST(BlurHashTest, RefusesBadComponentsAndEmptyImages) {
  Image img = Pattern(0, 4, 4);
  // The picture is valid and one count at a time is just out of range, so only the component check
  // can refuse.
  for (auto [nx, ny] : {std::pair{0, 3}, {4, 0}, {10, 3}, {4, 10}})
    EXPECT_EQ(EncodeBlurHash(img, nx, ny).error().Text(), "BlurHash must have between 1 and 9 components");
  EXPECT_FALSE(EncodeBlurHash(Image{}));
}

}  // namespace
}  // namespace brishka::imaging
