#include "imaging/png_reader.h"

#include <string>

namespace brishka::imaging::detail {
namespace {

Error SpngError(int code) { return Error(std::string("png: ") + spng_strerror(code)); }

}  // namespace

Result<> PngReader::Open(std::span<const std::uint8_t> data) {
  // The zlib checksum only repeats what the chunk CRCs already guard.
  ctx_.reset(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!ctx_) return Fail("png: out of memory");
  if (int rc = spng_set_png_buffer(ctx_.get(), data.data(), data.size()); rc != 0)
    return std::unexpected(SpngError(rc));
  if (int rc = spng_get_ihdr(ctx_.get(), &ihdr_); rc != 0) return std::unexpected(SpngError(rc));
  spng_trns trns{};
  bands_ = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                   ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                   spng_get_trns(ctx_.get(), &trns) == 0
               ? 4
               : 3;
  return {};
}

Result<Image> PngReader::DecodeAll() {
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx_.get(), Format(), &size); rc != 0)
    return std::unexpected(SpngError(rc));
  Image img;
  img.width = Width();
  img.height = Height();
  img.bands = bands_;
  img.pixels.resize(size);
  if (int rc = spng_decode_image(ctx_.get(), img.pixels.data(), size, Format(), SPNG_DECODE_TRNS); rc != 0)
    return std::unexpected(SpngError(rc));
  return img;
}

Result<> PngReader::StartRows() {
  if (Interlaced()) return Fail("png: row-by-row decoding of an interlaced file");
  if (int rc = spng_decode_image(ctx_.get(), nullptr, 0, Format(), SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS);
      rc != 0)
    return std::unexpected(SpngError(rc));
  return {};
}

Result<> PngReader::NextRow(std::uint8_t* out) {
  const std::size_t len = static_cast<std::size_t>(Width()) * bands_;
  if (int rc = spng_decode_row(ctx_.get(), out, len); rc != 0 && rc != SPNG_EOI)
    return std::unexpected(SpngError(rc));
  return {};
}

}  // namespace brishka::imaging::detail
