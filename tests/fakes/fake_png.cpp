/*
 * Builds PNG byte strings and reads parts of them back. PhotoLikePng paints into an RGB buffer
 * with numbers from a small generator started from prompt and seed, then hands the buffer to
 * EncodePng, which frames its data through PutChunk. The functions after it work on finished PNG
 * bytes, finding or cutting chunks by their offsets. No state is kept between calls.
 */
#include "fake_png.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace brishka::fakes {
namespace {

// Most significant byte first, the order PNG uses for its numbers: 512 becomes 00 00 02 00.
void PutU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The CRC covers the type and the data but not the length, so those two are joined in one buffer
// first. `type` must have four characters. An empty IEND comes to 12 bytes: length, type and CRC.
void PutChunk(std::string& out, const char* type, std::string_view data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type, 4);
  typed.append(data);
  out.append(typed);
  PutU32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

std::uint64_t Fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct Rng {
  std::uint64_t s;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and below 1.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

struct Rgb {
  double r, g, b;
};

// The hue counts in turns and must not be negative. 1.25 wraps to 0.25 and becomes 1.5, so sector
// 1 with f = 0.5; with s = v = 1 that gives {0.5, 1, 0}.
Rgb Hsv(double h, double s, double v) {
  h = std::fmod(h, 1.0) * 6;
  int i = static_cast<int>(h);
  double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i % 6) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::string raw;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  raw.reserve((row + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(rgb.data()) + y * row, row);
  }
  // compress2 needs worst-case room up front and then sets `size` to what it used, so the resize
  // cuts off the unused tail.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
  packed.resize(size);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutU32(ihdr, static_cast<std::uint32_t>(width));
  PutU32(ihdr, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, which would end a plain C string. With the two sizes
  // before it, IHDR gets its 13 bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bit, RGB, deflate, no filter, no interlace
  PutChunk(out, "IHDR", ihdr);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", "");
  return out;
}

std::string PhotoLikePng(int width, int height, std::string_view prompt, std::int64_t seed) {
  width = std::max(1, width);
  height = std::max(1, height);
  // The seed is multiplied as an unsigned number, so a negative seed or an overflow wraps in a
  // defined way.
  Rng rng{Fnv1a(prompt) ^ (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull) ^
          0x5bd1e995ull};
  for (int i = 0; i < 4; ++i) rng.Next();

  const double hue = rng.Unit();
  const Rgb sky_top = Hsv(hue, 0.55 + 0.3 * rng.Unit(), 0.35 + 0.3 * rng.Unit());
  const Rgb sky_low = Hsv(hue + 0.08, 0.25 + 0.3 * rng.Unit(), 0.85 + 0.15 * rng.Unit());
  const Rgb ground_near = Hsv(hue + 0.35 + 0.2 * rng.Unit(), 0.5, 0.2 + 0.2 * rng.Unit());
  const Rgb ground_far = Hsv(hue + 0.3, 0.35, 0.45 + 0.2 * rng.Unit());
  const Rgb sun = Hsv(hue + 0.12, 0.3, 1.0);
  const double horizon = 0.5 + 0.2 * rng.Unit();
  // Keeps the sun's centre at least 0.1 from the top edge and from the horizon line: with a
  // horizon of 0.6, sun_y runs from 0.1 to 0.5.
  const double sun_x = 0.15 + 0.7 * rng.Unit(), sun_y = 0.1 + (horizon - 0.2) * rng.Unit();
  const double sun_r = 0.04 + 0.06 * rng.Unit();
  const double hill_f1 = 2 + 5 * rng.Unit(), hill_f2 = 7 + 9 * rng.Unit();
  const double hill_p1 = 6.28 * rng.Unit(), hill_p2 = 6.28 * rng.Unit();
  const double hill_a = 0.04 + 0.08 * rng.Unit();

  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  const double aspect = static_cast<double>(width) / height;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    const double fy = (y + 0.5) / height;
    for (int x = 0; x < width; ++x) {
      const double fx = (x + 0.5) / width;
      // The weights add up to 1, so the ridge stays within hill_a (under 0.12) of the horizon (0.5
      // to 0.7). It therefore lies between 0.38 and 0.82, and the divisions by ridge and 1 - ridge
      // stay away from zero.
      const double ridge = horizon - hill_a * (0.6 * std::sin(fx * hill_f1 + hill_p1) +
                                               0.4 * std::sin(fx * hill_f2 + hill_p2));
      Rgb c;
      if (fy < ridge) {
        c = Mix(sky_top, sky_low, std::clamp(fy / ridge, 0.0, 1.0));
        // Scaling the horizontal distance by the aspect ratio keeps the sun round in pictures that
        // are not square.
        const double dx = (fx - sun_x) * aspect, dy = fy - sun_y;
        const double d = std::sqrt(dx * dx + dy * dy);
        const double glow = std::exp(-d * d / (2 * sun_r * sun_r * 9));
        c = Mix(c, sun, d < sun_r ? 1.0 : 0.6 * glow);
      } else {
        c = Mix(ground_far, ground_near, std::clamp((fy - ridge) / (1 - ridge + 1e-9), 0.0, 1.0));
      }
      const double vignette = 1 - 0.35 * ((fx - 0.5) * (fx - 0.5) + (fy - 0.5) * (fy - 0.5));
      // One draw serves all three channels, a byte each, for grain between about -9.1 and 9.1.
      const std::uint64_t n = rng.Next();
      const double grain[3] = {((n & 0xff) - 127.5) / 14.0, (((n >> 8) & 0xff) - 127.5) / 14.0,
                               (((n >> 16) & 0xff) - 127.5) / 14.0};
      const double ch[3] = {c.r, c.g, c.b};
      // Grain can push a value outside 0 to 255, and converting such a double to a byte is
      // undefined, so the clamp comes before the cast.
      for (int k = 0; k < 3; ++k)
        rgb[i++] =
            static_cast<std::uint8_t>(std::clamp(ch[k] * vignette * 255 + grain[k], 0.0, 255.0));
    }
  }
  return EncodePng(width, height, rgb);
}

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

// Each char goes through uint8_t first, or a byte above 0x7f could be sign-extended and spoil the
// higher bits. The caller must make sure four bytes exist at `at`.
std::uint32_t ReadU32(std::string_view s, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

}  // namespace

std::string WithTextChunk(std::string_view png, std::string_view key, std::string_view text) {
  // Signature 8, chunk framing 12 and IHDR data 13 put the cut at byte 33.
  const std::size_t after_header = kSignature.size() + 12 + ReadU32(png, kSignature.size());
  std::string data(key);
  data.push_back('\0');
  data.append(text);
  std::string chunk;
  PutChunk(chunk, "tEXt", data);
  std::string out(png.substr(0, after_header));
  out += chunk;
  out.append(png.substr(after_header));
  return out;
}

std::optional<std::string> TextChunk(std::string_view png, std::string_view key) {
  if (!png.starts_with(kSignature)) return std::nullopt;
  for (std::size_t at = kSignature.size(); at + 12 <= png.size();) {
    const std::size_t length = ReadU32(png, at);
    // A chunk that claims more bytes than are left ends the search, so a truncated file gives
    // nullopt instead of a read past the end.
    if (at + 12 + length > png.size()) break;
    const std::string_view data = png.substr(at + 8, length);
    if (png.substr(at + 4, 4) == "tEXt") {
      const std::size_t nul = data.find('\0');
      if (nul != std::string_view::npos && data.substr(0, nul) == key)
        return std::string(data.substr(nul + 1));
    }
    at += 12 + length;
  }
  return std::nullopt;
}

std::pair<int, int> PngSize(std::string_view png) {
  // The 24 bytes are the signature, the chunk length, the type and the two sizes, which start at
  // 16 and 20.
  if (png.size() < 24 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR")
    return {0, 0};
  return {static_cast<int>(ReadU32(png, 16)), static_cast<int>(ReadU32(png, 20))};
}

std::string WithoutChunkAfterIHDR(std::string_view png) {
  // 8 for the signature plus 25 for the whole IHDR chunk. Only an iTXt chunk at this place is
  // removed; a tEXt chunk there stays.
  constexpr std::size_t kAfterIHDR = 33;
  if (png.size() < kAfterIHDR + 8 || png.substr(kAfterIHDR + 4, 4) != "iTXt") return std::string(png);
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[kAfterIHDR + i]);
  const std::size_t end = kAfterIHDR + 12 + length;
  if (end > png.size()) return std::string(png);
  return std::string(png.substr(0, kAfterIHDR)) + std::string(png.substr(end));
}

}  // namespace brishka::fakes
