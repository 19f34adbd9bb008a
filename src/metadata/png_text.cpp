#include "metadata/png_text.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>

#include "imaging/codec.h"
#include "metadata/text_encoding.h"

namespace brishka::metadata::detail {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// Keywords are 1 to 79 bytes long.
constexpr std::size_t kMaxKeyword = 79;

std::uint32_t BE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The zlib stream `in` inflated, or nullopt when it is broken, cut short, or would
// inflate to more than `max_bytes`.
std::optional<std::string> Inflate(std::string_view in, std::size_t max_bytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
    const std::size_t produced = buf.size() - z.avail_out;
    if (out.size() + produced > max_bytes) return std::nullopt;
    out.append(buf.data(), produced);
    if (rc == Z_STREAM_END) return out;
    if (produced == 0 && z.avail_in == 0) return std::nullopt;  // cut short
  }
}

// The text of a text chunk's data after its keyword and NUL, or nullopt when the chunk is
// malformed or its text too long.
std::optional<std::string> ChunkText(std::string_view type, std::string_view rest, std::size_t max_bytes) {
  if (type == "tEXt") {
    if (rest.size() > max_bytes) return std::nullopt;
    return LegacyTextToUtf8(rest);
  }
  std::string_view body;
  bool compressed = false;
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) return std::nullopt;  // method 0 is the only one
    body = rest.substr(1);
    compressed = true;
  } else {  // iTXt: flag, method, language, NUL, translated keyword, NUL, text
    if (rest.size() < 2 || static_cast<unsigned char>(rest[0]) > 1 || rest[1] != 0) return std::nullopt;
    compressed = rest[0] == 1;
    std::size_t language_end = rest.find('\0', 2);
    if (language_end == std::string_view::npos) return std::nullopt;
    std::size_t translated_end = rest.find('\0', language_end + 1);
    if (translated_end == std::string_view::npos) return std::nullopt;
    body = rest.substr(translated_end + 1);
  }
  std::optional<std::string> raw;
  if (compressed) raw = Inflate(body, max_bytes);
  else if (body.size() <= max_bytes) raw = std::string(body);
  if (!raw) return std::nullopt;
  return type == "zTXt" ? LegacyTextToUtf8(*raw) : ValidUtf8(*raw);
}

}  // namespace

Result<PngTexts> ReadPngTexts(std::span<const std::uint8_t> png,
                              const std::function<bool(std::string_view)>& wanted,
                              std::size_t max_text_bytes) {
  const std::string_view data(reinterpret_cast<const char*>(png.data()), png.size());
  // The signature, then IHDR: length 13, type, width, height, five bytes, CRC.
  if (!data.starts_with(kSignature) || data.size() < 8 + 25 || BE32(&png[8]) != 13 ||
      data.substr(12, 4) != "IHDR")
    return Fail("png: no header chunk");
  PngTexts out;
  out.width = BE32(&png[16]);
  out.height = BE32(&png[20]);
  BRK_TRY(imaging::CheckImageSize(out.width, out.height));

  for (std::size_t at = 8 + 25; at + 12 <= data.size();) {
    const std::size_t len = BE32(&png[at]);
    if (len > data.size() - at - 12) break;  // cut short: what came before stands
    const std::string_view type = data.substr(at + 4, 4);
    if (type == "IEND") break;
    if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
      const std::string_view body = data.substr(at + 8, len);
      const std::size_t keyword_end = body.substr(0, kMaxKeyword + 1).find('\0');
      const std::string_view keyword = body.substr(0, keyword_end);
      if (keyword_end != std::string_view::npos && !keyword.empty() && !out.texts.contains(keyword) &&
          wanted(keyword) &&
          crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), len + 4) == BE32(&png[at + 8 + len])) {
        if (auto text = ChunkText(type, body.substr(keyword_end + 1), max_text_bytes);
            text && text->size() <= max_text_bytes)
          out.texts.emplace(keyword, std::move(*text));
      }
    }
    at += 12 + len;
  }
  return out;
}

}  // namespace brishka::metadata::detail
