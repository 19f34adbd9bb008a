// Internal to imaging: PNG decoding into 8-bit RGB or RGBA, whole or one row at a time.
// The common kind of file, 8-bit RGB or RGBA without interlacing, is inflated in one go
// with libdeflate (about twice as fast as zlib's streaming inflate, which is most of
// the decoding time) and unfiltered here; every other kind goes through libspng.
#pragma once

#include <spng.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"
#include "imaging/image.h"

namespace brishka::imaging::detail {

class PngReader {
 public:
  PngReader() = default;
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Reads the header of `data`, which must outlive the reader. Fails for a file above
  // the size limit (CheckImageSize).
  Result<> Open(std::span<const std::uint8_t> data);

  int Width() const { return static_cast<int>(ihdr_.width); }
  int Height() const { return static_cast<int>(ihdr_.height); }
  // 4 when the file has an alpha channel or a tRNS chunk, else 3.
  int Bands() const { return bands_; }
  bool Interlaced() const { return ihdr_.interlace_method != 0; }

  // The whole picture (any interlacing). 16-bit samples keep their high byte.
  Result<Image> DecodeAll();

  // Row by row, top to bottom, for files that are not interlaced: StartRows once, then
  // NextRow for each row into Width() * Bands() bytes.
  Result<> StartRows();
  Result<> NextRow(std::uint8_t* out);

 private:
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  int Format() const { return bands_ == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8; }
  // Fails for a critical chunk whose CRC does not match, and when the image data is
  // too short to hold the announced picture.
  Result<> CheckChunks() const;
  // Inflates the image data when the file is of the common kind; false leaves the file
  // to libspng.
  bool InflateTruecolor(std::span<const std::uint8_t> data);
  // Unfilters the row of raw_ at `at` into `dst` (len bytes; raw_[at + 1] itself for in
  // place), given the unfiltered row above it (`prev`; null for the first row).
  Result<> Unfilter(std::size_t at, std::uint8_t* dst, const std::uint8_t* prev);

  // The inflated, filtered rows (each a filter byte and the pixel bytes) when the
  // common kind is decoded here; empty otherwise.
  std::vector<std::uint8_t> raw_;
  std::size_t stride_ = 0;
  std::uint32_t next_row_ = 0;

  std::unique_ptr<spng_ctx, Free> ctx_;
  std::span<const std::uint8_t> data_;
  spng_ihdr ihdr_{};
  int bands_ = 3;
};

}  // namespace brishka::imaging::detail
