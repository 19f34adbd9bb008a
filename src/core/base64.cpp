#include "core/base64.h"

#include <array>
#include <fmt/format.h>

namespace brishka::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

std::unexpected<Error> Illegal(std::size_t at) {
  return Fail(fmt::format("illegal base64 data at input byte {}", at));
}

// Decodes whole quanta of four alphabet symbols from the front of `text` into `out`,
// stopping before the first quantum holding anything else (padding, a line break, an
// illegal byte), which the careful loop below then handles. Answers the symbols used.
std::size_t DecodePlainQuanta(std::string_view text, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    auto a = kDecode[static_cast<unsigned char>(text[i])];
    auto b = kDecode[static_cast<unsigned char>(text[i + 1])];
    auto c = kDecode[static_cast<unsigned char>(text[i + 2])];
    auto d = kDecode[static_cast<unsigned char>(text[i + 3])];
    if ((a | b | c | d) < 0) break;
    std::uint32_t v = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                      static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
    *out++ = static_cast<std::uint8_t>(v >> 16);
    *out++ = static_cast<std::uint8_t>(v >> 8);
    *out++ = static_cast<std::uint8_t>(v);
  }
  return i;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Encode(std::string_view data) {
  return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t i = DecodePlainQuanta(text, out.data());
  out.resize(i / 4 * 3);
  auto skip_breaks = [&] {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  };
  for (;;) {
    // One quantum of up to four symbols; `start` is where its first symbol stood.
    std::uint32_t v = 0;
    int j = 0, pads = 0;
    std::size_t start = std::string_view::npos;
    while (j < 4) {
      skip_breaks();
      if (i == text.size()) {
        if (j == 0) return out;
        return Illegal(start);  // an unpadded or cut-off last quantum
      }
      if (start == std::string_view::npos) start = i;
      char c = text[i++];
      if (c == '=') {
        if (j < 2) return Illegal(i - 1);
        if (j == 2) {  // "xx" must be followed by "=="
          skip_breaks();
          if (i == text.size()) return Illegal(text.size());
          if (text[i] != '=') return Illegal(i - 1);
          ++i;
        }
        pads = 4 - j;
        v <<= 6 * pads;
        j = 4;
        break;
      }
      auto d = kDecode[static_cast<unsigned char>(c)];
      if (d < 0) return Illegal(i - 1);
      v = v << 6 | static_cast<std::uint32_t>(d);
      ++j;
    }
    out.push_back(v >> 16 & 0xff);
    if (pads < 2) out.push_back(v >> 8 & 0xff);
    if (pads < 1) out.push_back(v & 0xff);
    if (pads > 0) {
      skip_breaks();
      if (i != text.size()) return Illegal(i);  // nothing may follow the padding
      return out;
    }
  }
}

}  // namespace brishka::core
