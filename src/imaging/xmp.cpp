#include "imaging/xmp.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "core/try.h"

namespace brishka::imaging {
namespace {

void PutBE32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void PutLE32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 24));
}

void PutLE24(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v >> 16));
}

std::uint32_t LE32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Length of the valid UTF-8 sequence at s[i] that XML may carry, or 0.
std::size_t XmlCharLength(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (n == 0 || c > 0xf4 || i + n > s.size()) return 0;
  std::uint32_t cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (cc & 0x3f);
  }
  bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  bool bad = cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff;
  return overlong || bad ? 0 : n;
}

struct WebPCanvas {
  std::uint32_t width = 0, height = 0;
  bool alpha = false;
};

// Reads the canvas size (and transparency) from a simple-format image chunk.
std::optional<WebPCanvas> CanvasOf(std::string_view fourcc, std::string_view payload) {
  WebPCanvas c;
  if (fourcc == "VP8L") {
    if (payload.size() < 5 || static_cast<unsigned char>(payload[0]) != 0x2f) return std::nullopt;
    std::uint32_t bits = LE32(payload, 1);
    c.width = (bits & 0x3fff) + 1;
    c.height = ((bits >> 14) & 0x3fff) + 1;
    c.alpha = (bits >> 28) & 1;
    return c;
  }
  if (fourcc == "VP8 ") {
    // Frame tag (3 bytes), start code 9d 01 2a, then 14-bit width and height.
    if (payload.size() < 10 || static_cast<unsigned char>(payload[3]) != 0x9d ||
        static_cast<unsigned char>(payload[4]) != 0x01 || static_cast<unsigned char>(payload[5]) != 0x2a)
      return std::nullopt;
    auto u16 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(payload[at])) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(payload[at + 1])) << 8;
    };
    c.width = u16(6) & 0x3fff;
    c.height = u16(8) & 0x3fff;
    return c;
  }
  return std::nullopt;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    switch (text[i]) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      default: break;
    }
    std::size_t n = XmlCharLength(text, i);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// An attribute value: XML reads a raw line break or tab in an attribute as a space, so
// those are written as character references and come back as they were.
std::string AttributeEscape(std::string_view text) {
  std::string out;
  for (char c : XmlEscape(text)) {
    if (c == '\n') out += "&#10;";
    else if (c == '\r') out += "&#13;";
    else if (c == '\t') out += "&#9;";
    else out += c;
  }
  return out;
}

}  // namespace

std::string GenerateXMP(std::string_view prompt, const std::vector<std::string>& tags,
                        std::string_view model, std::string_view date,
                        std::string_view negative_prompt) {
  std::string bag;
  for (const auto& t : tags) bag += "<rdf:li>" + XmlEscape(t) + "</rdf:li>";
  std::vector<std::string> lines = {
      R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>)",
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">)",
      R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)",
      R"(  <rdf:Description rdf:about="")",
      R"(    xmlns:dc="http://purl.org/dc/elements/1.1/")",
      R"(    xmlns:xmp="http://ns.adobe.com/xap/1.0/")",
      fmt::format(R"(    dc:creator="{}")", XmlEscape(kXMPCreator)),
      fmt::format(R"(    dc:date="{}")", XmlEscape(date)),
      fmt::format(R"(    xmp:Model="{}"{})", XmlEscape(model), negative_prompt.empty() ? ">" : ""),
      R"(   <dc:description>)",
      fmt::format(R"(    <rdf:Alt><rdf:li xml:lang="x-default">{}</rdf:li></rdf:Alt>)", XmlEscape(prompt)),
      R"(   </dc:description>)",
      R"(   <dc:subject>)",
      fmt::format(R"(    <rdf:Bag>{}</rdf:Bag>)", bag),
      R"(   </dc:subject>)",
      R"(  </rdf:Description>)",
      R"( </rdf:RDF>)",
      R"(</x:xmpmeta><?xpacket end="r"?>)",
  };
  if (!negative_prompt.empty()) {
    const auto after_model = lines.begin() + 9;
    lines.insert(after_model,
                 {fmt::format(R"(    xmlns:brishka="{}")", kXMPBrishkaNamespace),
                  fmt::format(R"(    brishka:NegativePrompt="{}">)", AttributeEscape(negative_prompt))});
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<std::string> MetadataChunkPNG(std::string_view png, std::string_view packet) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < kPNGMetadataOffset || !png.starts_with(kSignature)) return Fail("invalid png data");
  std::string data = "iTXt";
  data += "XML:com.adobe.xmp";
  data.append(5, '\0');
  data += packet;
  std::string chunk;
  chunk.reserve(data.size() + 8);
  PutBE32(chunk, static_cast<std::uint32_t>(data.size() - 4));
  chunk += data;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  PutBE32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

Result<std::string> EmbedMetadataPNG(std::string_view png, std::string_view packet) {
  BRK_TRY_ASSIGN(std::string chunk, MetadataChunkPNG(png, packet));
  std::string out;
  out.reserve(png.size() + chunk.size());
  out.append(png.substr(0, kPNGMetadataOffset));
  out += chunk;
  out.append(png.substr(kPNGMetadataOffset));
  return out;
}

Result<std::string> EmbedMetadataWebP(std::string_view webp, std::string_view packet) {
  if (webp.size() < 12 || webp.substr(0, 4) != "RIFF" || webp.substr(8, 4) != "WEBP")
    return Fail("invalid webp data");

  // Walk the chunks: keep every one but VP8X (rebuilt) and XMP (replaced).
  std::optional<WebPCanvas> canvas;
  std::string vp8x_flags_from_input;
  std::string body;
  std::size_t end = std::min<std::size_t>(webp.size(), std::size_t{LE32(webp, 4)} + 8);
  for (std::size_t at = 12; at < end;) {
    if (at + 8 > end) return Fail("invalid webp data: truncated chunk header");
    std::string_view fourcc = webp.substr(at, 4);
    std::size_t size = LE32(webp, at + 4);
    std::size_t padded = size + (size & 1);  // the pad byte may be missing at the very end
    if (at + 8 + size > end) return Fail("invalid webp data: truncated chunk");
    std::string_view payload = webp.substr(at + 8, size);
    if (fourcc == "VP8X") {
      if (size < 10) return Fail("invalid webp data: short VP8X chunk");
      vp8x_flags_from_input = std::string(payload.substr(0, 1));
      WebPCanvas c;
      c.width = (LE32(payload, 4) & 0xffffff) + 1;
      c.height = (LE32(payload, 7) & 0xffffff) + 1;
      c.alpha = static_cast<unsigned char>(payload[0]) & 0x10;
      canvas = c;
    } else if (fourcc != "XMP ") {
      if (!canvas) canvas = CanvasOf(fourcc, payload);
      if (fourcc == "ALPH" && canvas) canvas->alpha = true;
      body.append(webp.substr(at, 8 + size));
      if (size & 1) body.push_back('\0');
    }
    at += 8 + padded;
  }
  if (!canvas || canvas->width == 0 || canvas->height == 0)
    return Fail("invalid webp data: no image chunk");

  unsigned char flags = vp8x_flags_from_input.empty()
                            ? 0
                            : static_cast<unsigned char>(vp8x_flags_from_input[0]);
  flags |= 0x04;
  if (canvas->alpha) flags |= 0x10;

  std::string out = "RIFF";
  PutLE32(out, 0);  // patched below
  out += "WEBP";
  out += "VP8X";
  PutLE32(out, 10);
  out.push_back(static_cast<char>(flags));
  out.append(3, '\0');
  PutLE24(out, canvas->width - 1);
  PutLE24(out, canvas->height - 1);
  out += body;
  out += "XMP ";
  PutLE32(out, static_cast<std::uint32_t>(packet.size()));
  out += packet;
  if (packet.size() & 1) out.push_back('\0');
  std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(riff >> (8 * i));
  return out;
}

}  // namespace brishka::imaging
