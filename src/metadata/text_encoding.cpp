/*
 * Turns Latin-1, UTF-8 and UTF-16 bytes into UTF-8. Utf8Length alone decides what is well formed:
 * ValidUtf8 uses it to repair text piece by piece, IsUtf8 to accept or refuse a whole text.
 * PutCodePoint writes the output for both Latin-1 and UTF-16 input. DecodeUserComment picks the
 * route from the eight-byte prefix, then trims and measures the result.
 */
#include "metadata/text_encoding.h"

#include <cstdint>

namespace brishka::metadata::detail {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  // 0x80 to 0xbf are continuation bytes, and 0xc0 and 0xc1 could only begin overlong two-byte
  // forms, so none of them may start a sequence.
  const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (n == 0 || c > 0xf4 || i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte: for n = 3 the mask is 0x0f, so 0xe2 gives 2.
  std::uint32_t cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (cc & 0x3f);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool invalid = cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff);
  return overlong || invalid ? 0 : n;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Does not check `cp`: callers must keep surrogates out. Latin-1 bytes stay below 0x100, and
// Utf16ToUtf8 filters its units first.
void PutCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<std::uint32_t>(big_endian ? a << 8 | b : b << 8 | a);
  };
  // Rounds down to whole units, so an odd last byte is ignored.
  const std::size_t end = bytes.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < end; i += 2) {
    const std::uint32_t u = unit(i);
    // The bound makes sure a whole second unit follows. D83D DE00 gives 0x10000 + (0x3d << 10) +
    // 0x200 = 0x1f600.
    if (u >= 0xd800 && u <= 0xdbff && i + 3 < end) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xdc00 && low <= 0xdfff) {
        PutCodePoint(out, 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner is replaced alone; the unit after it is still decoded in its
    // own turn.
    if (u >= 0xd800 && u <= 0xdfff) out += kReplacement;
    else PutCodePoint(out, u);
  }
  return out;
}

// Which byte order UTF-16 text without a byte order mark is in: ASCII characters, which
// prompts are mostly made of, have their zero byte first in big-endian order.
std::optional<bool> GuessBigEndian(std::string_view bytes) {
  std::size_t zero_first = 0, zero_second = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    zero_first += bytes[i] == '\0';
    zero_second += bytes[i + 1] == '\0';
  }
  // A tie, which includes empty text and text without zero bytes, says nothing about the order, so
  // the caller keeps the EXIF one.
  if (zero_first == zero_second) return std::nullopt;
  return zero_first > zero_second;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8Length(bytes, i);
    if (n == 0) {
      out += kReplacement;
      // Moves on by one byte only, so a good character after a broken sequence survives: E2 82 41
      // becomes two U+FFFD and "A".
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string LegacyTextToUtf8(std::string_view bytes) {
  // The text is judged as a whole: one malformed byte makes all of it Latin-1, and real UTF-8
  // sequences in it then come out as several characters.
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) PutCodePoint(out, c);
  return out;
}

std::optional<std::string> DecodeUserComment(std::string_view raw, bool exif_big_endian,
                                             std::size_t max_bytes) {
  using namespace std::string_view_literals;
  std::string text;
  const std::string_view prefix = raw.substr(0, 8);
  if (prefix == "UNICODE\0"sv) {
    std::string_view units = raw.substr(8);
    bool big_endian = exif_big_endian;
    if (units.starts_with("\xfe\xff"sv) || units.starts_with("\xff\xfe"sv)) {
      big_endian = units[0] == '\xfe';
      // The mark is dropped so that it does not become a U+FEFF at the start of the text.
      units.remove_prefix(2);
    } else if (auto guess = GuessBigEndian(units)) {
      big_endian = *guess;
    }
    // Each unit makes at most 3 bytes of UTF-8 (a surrogate pair 4 for two units).
    if (units.size() / 2 > max_bytes) return std::nullopt;
    text = Utf16ToUtf8(units, big_endian);
  } else {
    if (prefix == "ASCII\0\0\0"sv || prefix == "JIS\0\0\0\0\0"sv || prefix == "\0\0\0\0\0\0\0\0"sv)
      raw.remove_prefix(8);
    if (raw.size() > max_bytes) return std::nullopt;
    text = LegacyTextToUtf8(raw);
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  // The earlier checks count input units or bytes, but conversion can lengthen the text (a Latin-1
  // byte above 0x7f takes two), so the final length is tested too.
  if (text.size() > max_bytes) return std::nullopt;
  return text;
}

}  // namespace brishka::metadata::detail
