/*
 * Builds an XMP packet as text and rewrites PNG, JPEG and WebP files at the level of their chunks
 * or segments, without decoding a picture. GenerateXMP escapes the values and joins the packet's
 * lines; the embedding functions then frame such a packet in the byte order of the container,
 * big-endian for PNG and little-endian for WebP. UserCommentExif produces TIFF data that
 * JpegWithExif and EmbedMetadataWebP take as input. No state is shared between calls.
 * WithoutSettingsTextPNG and JpegWithExif return views into their input, so the caller must keep
 * those bytes alive while using the result.
 */
#include "imaging/xmp.h"

#include <zlib.h>

#include <algorithm>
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

// Reads four bytes without a range check, so the caller makes sure that at + 4 is within `s`. The
// unsigned char cast keeps bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t BE32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// UTF-8 `text` as UTF-16, low byte first; bytes that start no well-formed sequence
// become U+FFFD.
void AppendUtf16LE(std::string& out, std::string_view text) {
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The sequence length follows from the lead byte. 0 marks bytes that can start nothing:
    // continuation bytes, c0 and c1 (only overlong forms) and f5 and up (past U+10FFFF).
    const std::size_t n = c < 0x80 ? 1 : c >= 0xc2 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xf0 && c < 0xf5 ? 4 : 0;
    // The mask leaves the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four.
    std::uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xc0) == 0x80;
      cp = cp << 6 | (b & 0x3f);
    }
    // The smallest code point that needs each length. A lower value is an overlong form and is
    // refused, as are surrogates and values above U+10FFFF.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kMin[n] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
    if (!ok) {
      // Only one byte is skipped, so the bytes after it are examined again and a valid character
      // right behind a damaged one survives.
      unit(0xfffd);
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair. U+1F600 less 0x10000 is 0xf600; its
      // upper bits 0x3d give d83d and its lower ten bits 0x200 give de00.
      unit(0xd800 + ((cp - 0x10000) >> 10));
      unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      unit(cp);
    }
  }
}

std::uint32_t LE32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Length of the valid UTF-8 sequence at s[i] that XML may carry, or 0.
std::size_t XmlCharLength(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // Of the ASCII control characters below 0x20, XML 1.0 allows tab, line feed and carriage return
  // alone.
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
  // Surrogates, U+FFFE and U+FFFF can be spelled in bytes but are not XML characters, so they
  // count as invalid too.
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
    // After the 0x2f signature byte come 14 bits of width - 1, 14 bits of height - 1 and the alpha
    // bit. A 37 x 21 picture without alpha reads as 0x50024: 0x24 is 36 and 0x50024 >> 14 is 20.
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
    // The top two bits of each field are a scaling hint, not part of the size. Unlike VP8L, the
    // size is stored as it is, so it can be 0; the caller checks for that.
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
    // The `continue` in each case goes on with the for loop; only characters without an entity
    // reach the length check below.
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
      // U+FFFD in UTF-8. One replacement is written for each bad byte, so a three-byte character
      // cut after two bytes yields two of them.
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
  // XmlEscape has to run first: done the other way round, it would turn the & of "&#10;" into
  // "&amp;" and the reference would be read as plain text.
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
  // With no tags this stays empty and the packet still has its rdf:Bag element, so the number of
  // lines does not depend on the tags.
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
    // Nine lines, 0 to 8, end with xmp:Model, so the new attributes go in front of dc:description.
    // The model line leaves out its ">" in this case and the NegativePrompt line closes the tag
    // instead; the two conditions must stay the same.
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

std::string PngChunk(std::string_view type, std::string_view data) {
  std::string chunk;
  chunk.reserve(data.size() + 12);
  PutBE32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk += type;
  chunk += data;
  uLong crc = crc32(0L, Z_NULL, 0);
  // The CRC covers type and data but not the length, hence the start at byte 4. It has to be taken
  // before the CRC's own bytes are appended.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  PutBE32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

Result<std::string> MetadataChunkPNG(std::string_view png, std::string_view packet) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < kPNGMetadataOffset || !png.starts_with(kSignature)) return Fail("invalid png data");
  std::string data = "XML:com.adobe.xmp";
  // The five zero bytes are the end of the keyword, the compression flag, the compression method
  // and two empty strings, language and translated keyword. With the 17-character keyword, the
  // packet starts 22 bytes into the data.
  data.append(5, '\0');
  data += packet;
  return PngChunk("iTXt", data);
}

std::string SettingsTextChunkPNG(std::string_view text) {
  // An empty text counts as ASCII, as all_of is true for an empty range.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  std::string data(kSettingsTextKeyword);
  // iTXt: not compressed, no language, no translated keyword.
  data += ascii ? std::string(1, '\0') : std::string(5, '\0');
  data += text;
  return PngChunk(ascii ? "tEXt" : "iTXt", data);
}

std::vector<std::string_view> WithoutSettingsTextPNG(std::string_view chunks) {
  std::vector<std::string_view> kept;
  // `at` is the chunk being looked at and `start` the first byte not yet handed out. Kept chunks
  // only move `at`, so neighbours end up in one span.
  std::size_t start = 0, at = 0;
  while (at + 12 <= chunks.size()) {
    const std::size_t length = BE32(chunks, at);
    // Comparing with what is left cannot wrap, because the loop condition guarantees at + 12
    // bytes.
    if (length > chunks.size() - at - 12) break;  // damaged: the rest stays as it is
    const std::string_view type = chunks.substr(at + 4, 4);
    const std::string_view data = chunks.substr(at + 8, length);
    const std::size_t next = at + 12 + length;
    const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
    // Without a zero byte, find returns npos and the whole data is compared. The size check then
    // demands something after the keyword, so a chunk of the bare word without its terminator is
    // kept.
    if (text && data.substr(0, data.find('\0')) == kSettingsTextKeyword &&
        data.size() > kSettingsTextKeyword.size()) {
      // When two matching chunks follow each other, `at` equals `start` at the second and no empty
      // span is added.
      if (at > start) kept.push_back(chunks.substr(start, at - start));
      start = next;
    }
    at = next;
    // Nothing after IEND is parsed as a chunk; such bytes are kept by the last span.
    if (type == "IEND") break;
  }
  if (start < chunks.size()) kept.push_back(chunks.substr(start));
  return kept;
}

std::string UserCommentExif(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  std::string comment = ascii ? std::string("ASCII\0\0\0", 8) : std::string("UNICODE\0", 8);
  if (ascii) comment += text;
  else AppendUtf16LE(comment, text);
  // Little-endian TIFF: IFD0 with the Exif IFD pointer, the Exif IFD with UserComment.
  constexpr std::uint32_t kIfd0 = 8, kExifIfd = kIfd0 + 18, kData = kExifIfd + 18;
  std::string tiff("II\x2a\0", 4);
  PutLE32(tiff, kIfd0);
  // Writes a whole directory with a single entry. The two calls below must keep their order, since
  // the offsets above are computed, not measured.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    tiff.push_back('\1');  // one entry
    tiff.push_back('\0');
    tiff.push_back(static_cast<char>(tag & 0xff));
    tiff.push_back(static_cast<char>(tag >> 8));
    tiff.push_back(static_cast<char>(type));
    tiff.push_back('\0');
    PutLE32(tiff, count);
    PutLE32(tiff, value);
    PutLE32(tiff, 0);  // no next IFD
  };
  entry(0x8769, 4, 1, kExifIfd);  // LONG
  // The count includes the 8-byte character code: "hi" gives 10. A value longer than 4 bytes does
  // not fit in the entry, so the entry holds the offset of the comment.
  entry(0x9286, 7, static_cast<std::uint32_t>(comment.size()), kData);  // UNDEFINED
  return tiff + comment;
}

Result<JpegParts> JpegWithExif(std::string_view jpeg, std::string_view tiff) {
  if (jpeg.size() < 4 || jpeg.substr(0, 2) != "\xff\xd8") return Fail("invalid jpeg data");
  constexpr std::string_view kExifHeader("Exif\0\0", 6);
  // A segment's 16-bit length counts itself (2 bytes) and the 6-byte Exif header, which leaves at
  // most 65527 bytes of TIFF data.
  if (tiff.size() + kExifHeader.size() + 2 > 0xffff) return Fail("the EXIF data is too long for a JPEG segment");
  JpegParts parts;
  std::size_t head = 2;
  std::size_t start = 2, at = 2;
  // Segments up to the start of the scan; an APP0 (JFIF) first stays first.
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xff) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    // Stops at the start of scan or the end of image: compressed data follows the scan header and
    // is not made of segments with lengths.
    if (marker == 0xda || marker == 0xd9) break;
    const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8) |
                               static_cast<unsigned char>(jpeg[at + 3]);
    // The length includes its own two bytes, so less than 2 is damage. Everything from `start` on
    // is then kept unparsed.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const std::size_t next = at + 2 + length;
    if (marker == 0xe0 && at == 2) {
      head = start = next;
    } else if (marker == 0xe1 && jpeg.substr(at + 4, kExifHeader.size()) == kExifHeader) {
      if (at > start) parts.rest.push_back(jpeg.substr(start, at - start));
      start = next;
    }
    at = next;
  }
  parts.head = jpeg.substr(0, head);
  parts.rest.push_back(jpeg.substr(start));
  const std::size_t length = kExifHeader.size() + tiff.size() + 2;
  parts.segment = "\xff\xe1";
  parts.segment.push_back(static_cast<char>(length >> 8));
  parts.segment.push_back(static_cast<char>(length & 0xff));
  parts.segment += kExifHeader;
  parts.segment += tiff;
  return parts;
}

Result<std::string> EmbedMetadataPNG(std::string_view png, std::string_view packet) {
  BRK_TRY_ASSIGN(std::string chunk, MetadataChunkPNG(png, packet));
  std::string out;
  out.reserve(png.size() + chunk.size());
  out.append(png.substr(0, kPNGMetadataOffset));
  out += chunk;
  // MetadataChunkPNG has refused anything shorter than the offset, so both substr calls stay in
  // range; a file of exactly 33 bytes just has an empty rest.
  out.append(png.substr(kPNGMetadataOffset));
  return out;
}

Result<std::string> EmbedMetadataWebP(std::string_view webp, std::string_view packet,
                                      std::string_view exif) {
  if (webp.size() < 12 || webp.substr(0, 4) != "RIFF" || webp.substr(8, 4) != "WEBP")
    return Fail("invalid webp data");

  // Walk the chunks: keep every one but VP8X (rebuilt), XMP (replaced) and, when
  // `exif` is given, EXIF (replaced).
  std::optional<WebPCanvas> canvas;
  std::string vp8x_flags_from_input;
  std::string body;
  // Stops at the size the RIFF header declares or at the real end, whichever comes first, so bytes
  // behind the container are dropped.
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
      // The old flags byte is carried over so that bits for chunks kept in `body` stay set. Bits
      // are only added to it later.
      vp8x_flags_from_input = std::string(payload.substr(0, 1));
      WebPCanvas c;
      c.width = (LE32(payload, 4) & 0xffffff) + 1;
      c.height = (LE32(payload, 7) & 0xffffff) + 1;
      c.alpha = static_cast<unsigned char>(payload[0]) & 0x10;
      canvas = c;
    } else if (fourcc != "XMP " && !(fourcc == "EXIF" && !exif.empty())) {
      // The first chunk that gives a size decides; once a VP8X chunk has set the canvas, image
      // chunks are no longer asked.
      if (!canvas) canvas = CanvasOf(fourcc, payload);
      if (fourcc == "ALPH" && canvas) canvas->alpha = true;
      body.append(webp.substr(at, 8 + size));
      // The pad byte is written anew instead of copied, since the input may lack it at the end and
      // more chunks follow here.
      if (size & 1) body.push_back('\0');
    }
    at += 8 + padded;
  }
  // A zero size must not get through: the header stores size - 1, which would wrap around.
  if (!canvas || canvas->width == 0 || canvas->height == 0)
    return Fail("invalid webp data: no image chunk");

  unsigned char flags = vp8x_flags_from_input.empty()
                            ? 0
                            : static_cast<unsigned char>(vp8x_flags_from_input[0]);
  // 0x04 announces XMP, 0x08 EXIF and 0x10 alpha. A transparent picture without other flags and
  // without `exif` ends up with 0x14.
  flags |= 0x04;
  if (!exif.empty()) flags |= 0x08;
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
  if (!exif.empty()) {
    out += "EXIF";
    PutLE32(out, static_cast<std::uint32_t>(exif.size()));
    out += exif;
    if (exif.size() & 1) out.push_back('\0');
  }
  out += "XMP ";
  // The chunk size leaves out the pad byte, while the RIFF size below counts it.
  PutLE32(out, static_cast<std::uint32_t>(packet.size()));
  out += packet;
  if (packet.size() & 1) out.push_back('\0');
  // The RIFF size excludes the 8 bytes of tag and size itself, and is known only once every chunk
  // has been appended.
  std::uint32_t riff = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(riff >> (8 * i));
  return out;
}

}  // namespace brishka::imaging
