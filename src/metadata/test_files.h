// Image files with embedded settings, made the way each tool makes them, for the
// metadata tests: PNG text chunks, JPEG APP1 EXIF segments and WebP EXIF chunks written
// byte by byte around small real pictures.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/codec.h"
#include "imaging/test_support.h"

namespace brishka::metadata::testing {

using imaging::testing::Bytes;
using imaging::testing::PngChunk;
using imaging::testing::PutLE;

inline imaging::Image SmallPicture() {
  imaging::Image img{4, 3, 3, {}};
  for (int i = 0; i < 4 * 3 * 3; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 20));
  return img;
}

inline std::string Deflated(std::string_view text) {
  std::string out(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf len = static_cast<uLongf>(out.size());
  ::compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
  out.resize(len);
  return out;
}

inline std::string TextChunk(std::string_view keyword, std::string_view text) {
  return PngChunk("tEXt", std::string(keyword) + '\0' + std::string(text));
}
inline std::string CompressedTextChunk(std::string_view keyword, std::string_view text) {
  return PngChunk("zTXt", std::string(keyword) + '\0' + '\0' + Deflated(text));
}
inline std::string InternationalTextChunk(std::string_view keyword, std::string_view text, bool compressed) {
  std::string data = std::string(keyword) + '\0' + (compressed ? '\1' : '\0') + '\0' + "en" + '\0' + '\0';
  return PngChunk("iTXt", data + (compressed ? Deflated(text) : std::string(text)));
}

// A small real PNG with `chunks` right after its header chunk.
inline std::string Png(const std::vector<std::string>& chunks = {}) {
  std::string png = *imaging::EncodePNG(SmallPicture());
  std::string inserted;
  for (const auto& c : chunks) inserted += c;
  return png.insert(33, inserted);
}

// --- EXIF ---

struct ExifTag {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 7 UNDEFINED
  std::string value;   // the bytes (ASCII with its closing NUL)
};

// The EXIF block ("Exif\0\0" and TIFF data): IFD0 holds `image_tags` and a pointer to the
// Exif IFD, which holds `exif_tags`.
inline std::string Exif(bool big_endian, const std::vector<ExifTag>& image_tags,
                        const std::vector<ExifTag>& exif_tags) {
  auto put = [&](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>(v >> (8 * (big_endian ? bytes - 1 - i : i))));
  };
  const std::uint32_t ifd0 = 8, ifd0_size = 2 + 12 * (image_tags.size() + 1) + 4;
  const std::uint32_t exif_ifd = ifd0 + ifd0_size, exif_size = 2 + 12 * exif_tags.size() + 4;
  std::uint32_t data_at = exif_ifd + exif_size;
  std::string tiff = big_endian ? std::string("MM\0\x2a", 4) : std::string("II\x2a\0", 4);
  put(tiff, ifd0, 4);
  std::string data;
  auto entries = [&](const std::vector<ExifTag>& tags, bool pointer) {
    put(tiff, static_cast<std::uint32_t>(tags.size() + (pointer ? 1 : 0)), 2);
    for (const ExifTag& t : tags) {
      put(tiff, t.tag, 2);
      put(tiff, t.type, 2);
      put(tiff, static_cast<std::uint32_t>(t.value.size()), 4);
      if (t.value.size() <= 4) {
        tiff += t.value + std::string(4 - t.value.size(), '\0');
        continue;
      }
      put(tiff, data_at + static_cast<std::uint32_t>(data.size()), 4);
      data += t.value;
      if (data.size() & 1) data.push_back('\0');
    }
    if (pointer) {
      put(tiff, 0x8769, 2);
      put(tiff, 4, 2);  // LONG
      put(tiff, 1, 4);
      put(tiff, exif_ifd, 4);
    }
    put(tiff, 0, 4);  // no next IFD
  };
  entries(image_tags, true);
  entries(exif_tags, false);
  return std::string("Exif\0\0", 6) + tiff + data;
}

inline ExifTag Ascii(std::uint16_t tag, std::string_view text) { return {tag, 2, std::string(text) + '\0'}; }
inline ExifTag UserComment(std::string raw) { return {0x9286, 7, std::move(raw)}; }

// UTF-16 of UTF-8 `text` (no checks: the tests pass well-formed text).
inline std::string Utf16(std::string_view text, bool big_endian) {
  std::string out;
  auto unit = [&](std::uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += n;
    if (cp >= 0x10000) {
      unit(0xd800 + ((cp - 0x10000) >> 10));
      unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      unit(cp);
    }
  }
  return out;
}

inline std::string UnicodeComment(std::string_view text, bool big_endian) {
  return std::string("UNICODE\0", 8) + Utf16(text, big_endian);
}
inline std::string AsciiComment(std::string_view text) { return std::string("ASCII\0\0\0", 8) + std::string(text); }

// A small real JPEG with `exif` (from Exif()) in an APP1 segment after its start marker.
inline std::string Jpeg(const std::string& exif) {
  std::string jpeg = *imaging::EncodeForExtension(SmallPicture(), ".jpg");
  std::string app1 = "\xff\xe1";
  app1.push_back(static_cast<char>((exif.size() + 2) >> 8));
  app1.push_back(static_cast<char>(exif.size() + 2));
  return jpeg.insert(2, app1 + exif);
}

// A small real lossless WebP in the extended format with `exif` (the TIFF data, with or
// without the "Exif\0\0" that some writers leave in front) in an EXIF chunk.
inline std::string WebP(const std::string& exif) {
  const imaging::Image picture = SmallPicture();
  const std::string image_chunk = imaging::EncodeWebPLossless(picture)->substr(12);
  std::string body = "WEBP";
  body += "VP8X";
  PutLE(body, 10, 4);
  body.push_back('\x08');  // EXIF present
  body.append(3, '\0');
  PutLE(body, static_cast<std::uint32_t>(picture.width - 1), 3);
  PutLE(body, static_cast<std::uint32_t>(picture.height - 1), 3);
  body += image_chunk;
  body += "EXIF";
  PutLE(body, static_cast<std::uint32_t>(exif.size()), 4);
  body += exif;
  if (exif.size() & 1) body.push_back('\0');
  std::string out = "RIFF";
  PutLE(out, static_cast<std::uint32_t>(body.size()), 4);
  return out + body;
}

}  // namespace brishka::metadata::testing
