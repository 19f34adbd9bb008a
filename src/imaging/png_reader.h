// Internal to imaging: PNG decoding with libspng into 8-bit RGB or RGBA, whole or one
// row at a time (the thumbnail path never holds the full-size picture).
#pragma once

#include <spng.h>

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "imaging/image.h"

namespace brishka::imaging::detail {

class PngReader {
 public:
  // Reads the header of `data`, which must outlive the reader.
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

  std::unique_ptr<spng_ctx, Free> ctx_;
  spng_ihdr ihdr_{};
  int bands_ = 3;
};

}  // namespace brishka::imaging::detail
