/*
 * Draws a dated signature with a dark outline-like shadow near the bottom right corner of a
 * picture and returns the result as a four-band copy. ApplyWatermark gets the text from
 * SignatureText, has the shared Font turn it into coverage masks in image coordinates, and blends
 * those into a premultiplied working box that is then written back. Font holds one face for the
 * whole process and locks it during layout; the blending needs no lock.
 */
#include "imaging/watermark.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <vector>

#include "core/try.h"
#include "imaging/font_data.h"

namespace brishka::imaging {
namespace {

struct Rgba {
  double r, g, b, a;  // straight colour 0..255, alpha 0..1
};
constexpr Rgba kShadow{0, 0, 0, 102 / 255.0};
constexpr Rgba kText{255, 255, 255, 204 / 255.0};

// One rendered glyph: coverage bytes placed at (x, y) in image coordinates.
struct GlyphMask {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint8_t> coverage;
};

// The face is parsed once; FreeType faces are not safe to share between threads
// without a lock, and setting the size changes the face, so `mu` guards every use.
class Font {
 public:
  // Built on first use, which C++ makes thread-safe for a local static. A load failure is kept in
  // `error_` and reported by every later Layout.
  static Font& Get() {
    static Font font;
    return font;
  }

  // Works in two passes: the first records pen positions and the total advance, the second
  // renders. Right alignment needs the full width before any glyph can be placed.
  Result<std::vector<GlyphMask>> Layout(const std::string& text, int width, int height) {
    std::lock_guard lock(mu_);
    if (!error_.empty()) return Fail("failed to parse font: " + error_);

    // The size is 3% of the shorter side. 1000x800 gives 24 pixels, or 1536 in FreeType's 1/64
    // units; at 72 dpi a point equals a pixel.
    const double size = 0.03 * std::min(width, height);
    const auto size26 = static_cast<FT_F26Dot6>(std::lround(size * 64));
    if (size26 < 1) return std::vector<GlyphMask>{};
    if (FT_Error e = FT_Set_Char_Size(face_, 0, size26, 72, 72); e != 0)
      return Fail(fmt::format("failed to set font size (FreeType error {})", e));
    const double line_height = face_->size->metrics.height / 64.0;
    const bool kerning = FT_HAS_KERNING(face_);

    // Advances in 1/64 pixel from the unhinted outlines.
    std::vector<FT_UInt> glyphs;
    std::vector<FT_Pos> pen;  // start of each glyph relative to the text start
    FT_Pos advance = 0;
    FT_UInt previous = 0;
    for (unsigned char c : text) {
      FT_UInt g = FT_Get_Char_Index(face_, c);
      // Index 0 means the font lacks the character, so no kerning is applied next to it.
      if (kerning && previous && g) {
        FT_Vector k{};
        FT_Get_Kerning(face_, previous, g, FT_KERNING_UNFITTED, &k);
        advance += k.x;
      }
      if (FT_Load_Glyph(face_, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
      glyphs.push_back(g);
      pen.push_back(advance);
      // Dropping ten of the sixteen fraction bits leaves six: 12.5 pixels is 819200 before the
      // shift and 800 = 12.5 * 64 after it.
      advance += face_->glyph->linearHoriAdvance >> 10;  // 16.16 -> 26.6
      previous = g;
    }
    const double text_width = std::floor(advance / 64.0);
    const double margin = size * 0.5;
    // With width 1000, size 24 and a text 200.7 pixels wide, the text starts at 1000 - 200 - 12 =
    // 788.
    const double origin_x = width - text_width - margin;
    const double baseline = height - line_height * 0.5 - margin;

    std::vector<GlyphMask> masks;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      double gx = origin_x + pen[i] / 64.0;
      double ix = std::floor(gx), iy = std::floor(baseline);
      if (FT_Load_Glyph(face_, glyphs[i], FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
      FT_GlyphSlot slot = face_->glyph;
      if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
      // Keep the fractional pen position: FreeType's y axis points up, the image's down.
      FT_Outline_Translate(&slot->outline, std::lround((gx - ix) * 64), -std::lround((baseline - iy) * 64));
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
      const FT_Bitmap& bm = slot->bitmap;
      if (bm.width == 0 || bm.rows == 0) continue;
      GlyphMask m;
      m.x = static_cast<int>(ix) + slot->bitmap_left;
      // `bitmap_top` counts upwards from the baseline to the top row, so it is subtracted where y
      // grows downwards.
      m.y = static_cast<int>(iy) - slot->bitmap_top;
      m.width = static_cast<int>(bm.width);
      m.height = static_cast<int>(bm.rows);
      m.coverage.resize(static_cast<std::size_t>(m.width) * m.height);
      // Rows are copied one by one because the bitmap's pitch may include padding, while the mask
      // is tightly packed.
      for (int r = 0; r < m.height; ++r)
        std::copy_n(bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch, m.width,
                    m.coverage.begin() + static_cast<std::ptrdiff_t>(r) * m.width);
      masks.push_back(std::move(m));
    }
    return masks;
  }

 private:
  Font() {
    if (FT_Error e = FT_Init_FreeType(&library_); e != 0) {
      error_ = fmt::format("FreeType error {}", e);
      return;
    }
    auto data = detail::GreatVibesFont();
    if (FT_Error e = FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(data.data()),
                                        static_cast<FT_Long>(data.size()), 0, &face_);
        e != 0)
      error_ = fmt::format("FreeType error {}", e);
  }

  std::mutex mu_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::string error_;  // why the font could not be loaded; set once in the constructor
};

// Source-over of a uniform colour through a coverage mask, on premultiplied pixels.
void Blend(std::vector<double>& canvas, int width, int height, const GlyphMask& m, int dx, int dy,
           const Rgba& colour) {
  for (int r = 0; r < m.height; ++r) {
    int y = m.y + dy + r;
    // Glyphs may reach past the canvas, so pixels outside it are skipped rather than written.
    if (y < 0 || y >= height) continue;
    for (int c = 0; c < m.width; ++c) {
      int x = m.x + dx + c;
      if (x < 0 || x >= width) continue;
      std::uint8_t cov = m.coverage[static_cast<std::size_t>(r) * m.width + c];
      if (cov == 0) continue;
      // Coverage scales the colour's alpha: kText at coverage 255 gives 0.8, so an opaque black
      // pixel becomes 204 in each colour and keeps alpha 51 + 204 = 255.
      double a = colour.a * cov / 255.0;
      double* p = &canvas[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = p[0] * (1 - a) + colour.r * a;
      p[1] = p[1] * (1 - a) + colour.g * a;
      p[2] = p[2] * (1 - a) + colour.b * a;
      p[3] = p[3] * (1 - a) + 255 * a;
    }
  }
}

}  // namespace

std::string SignatureText(std::chrono::system_clock::time_point when) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // The day follows the machine's local time zone. tm_mon counts from 0 and tm_year from 1900, so
  // 2 and 100 read as March 2000.
  return fmt::format("Brishka {} {} {}", local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900);
}

Result<Image> ApplyWatermark(const Image& img, std::chrono::system_clock::time_point when) {
  // The buffer length must match the dimensions exactly, since the loops below index the pixels
  // without further checks.
  if (img.Empty() || (img.bands != 3 && img.bands != 4) ||
      img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.bands)
    return Fail("watermark: invalid image");
  BRK_TRY_ASSIGN(auto masks, Font::Get().Layout(SignatureText(when), img.width, img.height));

  Image out;
  out.width = img.width;
  out.height = img.height;
  out.bands = 4;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  out.pixels.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* s = &img.pixels[i * img.bands];
    std::uint8_t* d = &out.pixels[i * 4];
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = img.bands == 4 ? s[3] : 255;
  }
  if (masks.empty()) return out;

  // Blend only inside the box the signature touches (shadow offsets included), on
  // premultiplied values as a drawing context does.
  int x0 = img.width, y0 = img.height, x1 = 0, y1 = 0;
  for (const auto& m : masks) {
    x0 = std::min(x0, m.x - 1), y0 = std::min(y0, m.y - 1);
    x1 = std::max(x1, m.x + m.width + 1), y1 = std::max(y1, m.y + m.height + 1);
  }
  // Masks can lie partly or wholly outside the picture; after clipping, an empty box means there
  // is nothing to draw.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, img.width), y1 = std::min(y1, img.height);
  if (x0 >= x1 || y0 >= y1) return out;
  const int bw = x1 - x0, bh = y1 - y0;
  // Doubles keep the fractions through up to ten blends per glyph, where bytes would round at each
  // step.
  std::vector<double> box(static_cast<std::size_t>(bw) * bh * 4);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const std::uint8_t* s = &out.pixels[((static_cast<std::size_t>(y0) + y) * img.width + x0 + x) * 4];
      double* d = &box[(static_cast<std::size_t>(y) * bw + x) * 4];
      double a = s[3] / 255.0;
      d[0] = s[0] * a, d[1] = s[1] * a, d[2] = s[2] * a, d[3] = s[3];
    }
  // The shadow is drawn at nine offsets, the centre included. Where all nine fully cover a pixel,
  // alpha 0.4 builds up to 1 - 0.6^9, about 0.99, and it thins out towards the rim.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      for (const auto& m : masks) Blend(box, bw, bh, m, dx - x0, dy - y0, kShadow);
  // Text comes after every shadow, otherwise one letter's shadow would darken its neighbour.
  // Subtracting x0 and y0 turns image coordinates into box coordinates.
  for (const auto& m : masks) Blend(box, bw, bh, m, -x0, -y0, kText);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const double* s = &box[(static_cast<std::size_t>(y) * bw + x) * 4];
      std::uint8_t* d = &out.pixels[((static_cast<std::size_t>(y0) + y) * img.width + x0 + x) * 4];
      double a = s[3];
      // Divides the alpha back out: colour 200 at alpha 128 was stored as about 100.4 and returns
      // as 200, so untouched visible pixels keep their value. Alpha 0 would divide by zero and
      // yields colour 0 instead.
      auto straight = [&](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(a > 0 ? v * 255.0 / a : 0.0), 0L, 255L));
      };
      d[0] = straight(s[0]), d[1] = straight(s[1]), d[2] = straight(s[2]);
      d[3] = static_cast<std::uint8_t>(std::clamp(std::lround(a), 0L, 255L));
    }
  return out;
}

}  // namespace brishka::imaging
