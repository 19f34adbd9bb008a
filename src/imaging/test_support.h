// Helpers shared by imaging's tests (and the thumbnail service's): running the
// standard checkers (pngcheck, webpinfo, exiftool, python3) and reading chunks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <spng.h>
#include <sys/wait.h>
#include <zlib.h>

#include "imaging/codec.h"

namespace brishka::imaging::testing {

struct CommandOutput {
  int status = -1;
  std::string out;  // standard output and standard error
};

inline CommandOutput RunCommand(const std::string& command) {
  CommandOutput r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int rc = ::pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// Encodes `pixels` with an spng encoder already set up to write to a buffer (header,
// palette, filters) and answers the file; empty when spng refuses.
inline std::string EncodeWithSpng(spng_ctx* ctx, const void* pixels, std::size_t size) {
  if (spng_encode_image(ctx, pixels, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return {};
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  if (!buf) return {};
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

inline std::string Quote(const std::filesystem::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::uint32_t BE32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

inline std::uint32_t LE32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// One PNG chunk: length, type, data and CRC.
inline std::string PngChunk(std::string_view type, std::string_view data) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(data.size() >> (8 * i)));
  std::string body = std::string(type) + std::string(data);
  out += body;
  const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(crc >> (8 * i)));
  return out;
}

// A PNG whose header announces `width` x `height` 8-bit RGB pixels but whose image data
// is one row of zeros at most: what a decompression bomb (or a file cut short) shows a
// decoder, in a few hundred bytes.
inline std::string PngAnnouncing(std::uint32_t width, std::uint32_t height) {
  std::string ihdr;
  for (std::uint32_t v : {width, height})
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>(v >> (8 * i)));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string row(std::min<std::size_t>(std::size_t{width} * 3 + 1, 1 << 20), '\0');
  std::string packed(compressBound(static_cast<uLong>(row.size())), '\0');
  uLongf packed_len = static_cast<uLongf>(packed.size());
  ::compress(reinterpret_cast<Bytef*>(packed.data()), &packed_len,
             reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size()));
  packed.resize(packed_len);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", packed) +
         PngChunk("IEND", "");
}

// A JPEG whose frame header announces `width` x `height` pixels (at most 65535 each)
// over the data of an 8 x 8 picture.
inline std::string JpegAnnouncing(std::uint16_t width, std::uint16_t height) {
  Image small{8, 8, 3, std::vector<std::uint8_t>(8 * 8 * 3, 90)};
  std::string jpeg = *EncodeForExtension(small, ".jpg");
  const std::size_t sof = jpeg.find("\xff\xc0");
  if (sof == std::string::npos) return jpeg;
  jpeg[sof + 5] = static_cast<char>(height >> 8), jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8), jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}

inline void PutLE(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// An animated WebP with a canvas of `width` x `height` pixels and one 1 x 1 frame: the
// decoder is asked for the whole canvas, which the file does not have to hold.
inline std::string WebPAnnouncing(std::uint32_t width, std::uint32_t height) {
  Image dot{1, 1, 3, {200, 10, 10}};
  std::string simple = *EncodeWebPLossless(dot);
  std::string frame = simple.substr(12);  // the VP8L chunk of "RIFF....WEBP" + chunk
  std::string vp8x = "VP8X";
  PutLE(vp8x, 10, 4);
  vp8x.push_back('\x02');  // animation
  PutLE(vp8x, 0, 3);
  PutLE(vp8x, width - 1, 3);
  PutLE(vp8x, height - 1, 3);
  std::string anim = "ANIM";
  PutLE(anim, 6, 4);
  PutLE(anim, 0, 4);  // background
  PutLE(anim, 0, 2);  // loops
  std::string anmf_data;
  PutLE(anmf_data, 0, 3);  // x / 2
  PutLE(anmf_data, 0, 3);  // y / 2
  PutLE(anmf_data, 0, 3);  // width - 1
  PutLE(anmf_data, 0, 3);  // height - 1
  PutLE(anmf_data, 100, 3);
  anmf_data.push_back('\0');
  anmf_data += frame;
  std::string anmf = "ANMF";
  PutLE(anmf, static_cast<std::uint32_t>(anmf_data.size()), 4);
  anmf += anmf_data;
  if (anmf_data.size() & 1) anmf.push_back('\0');
  std::string body = "WEBP" + vp8x + anim + anmf;
  std::string out = "RIFF";
  PutLE(out, static_cast<std::uint32_t>(body.size()), 4);
  return out + body;
}

}  // namespace brishka::imaging::testing
