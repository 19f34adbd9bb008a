#include "imaging/png_reader.h"

#include "imaging/codec.h"

#include <libdeflate.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <string>

namespace brishka::imaging::detail {
namespace {

Error SpngError(int code) { return Error(std::string("png: ") + spng_strerror(code)); }

}  // namespace
namespace {

std::uint32_t BE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Large scratch buffers kept for the next decode: fresh ones cost a page fault per 4 KiB
// and a zero fill, as much as the inflate itself. At most two are kept (the machine's
// decodes rarely overlap more), each at most 64 MiB.
class ScratchPool {
 public:
  static std::vector<std::uint8_t> Take() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return {};
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  static void Give(std::vector<std::uint8_t>&& b) {
    if (b.capacity() == 0 || b.capacity() > (std::size_t{64} << 20)) return;
    std::lock_guard lock(mu_);
    if (free_.size() < 2) free_.push_back(std::move(b));
  }

 private:
  static inline std::mutex mu_;
  static inline std::vector<std::vector<std::uint8_t>> free_;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The filters below read the filtered row `src` and write the row's pixels to `dst`,
// which may be `src` itself; `prev` is the row above, already unfiltered.

// The Paeth predictor on one pixel of 3 or 4 bytes at a time, in 16-bit lanes: the
// bytes of a pixel are independent, only the next pixel waits for this one.
template <int kBpp>
void UnfilterPaeth(std::uint8_t* dst, const std::uint8_t* src, const std::uint8_t* prev, std::size_t len) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, kBpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  };
  auto abs16 = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < len; i += kBpp) {
    __m128i b = _mm_unpacklo_epi8(load(prev + i), zero);
    __m128i x = _mm_unpacklo_epi8(load(src + i), zero);
    __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    __m128i pc = abs16(_mm_add_epi16(pa, pb));
    pa = abs16(pa), pb = abs16(pb);
    __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // a when pa is the smallest, else b when pb is, else c.
    __m128i use_a = _mm_cmpeq_epi16(smallest, pa);
    __m128i use_b = _mm_andnot_si128(use_a, _mm_cmpeq_epi16(smallest, pb));
    __m128i use_c = _mm_andnot_si128(_mm_or_si128(use_a, use_b), _mm_set1_epi16(-1));
    __m128i pred = _mm_or_si128(_mm_or_si128(_mm_and_si128(use_a, a), _mm_and_si128(use_b, b)),
                                _mm_and_si128(use_c, c));
    x = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xff));
    std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(x, zero)));
    std::memcpy(dst + i, &out, kBpp);
    a = x, c = b;
  }
#else
  for (std::size_t i = 0; i < len; ++i) {
    int a = i >= kBpp ? dst[i - kBpp] : 0, b = prev[i], c = i >= kBpp ? prev[i - kBpp] : 0;
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    dst[i] = static_cast<std::uint8_t>(src[i] + pred);
  }
#endif
}

// Sub (`prev` null) and Average, with the pixel size known to the compiler: the bytes of
// a pixel form independent chains it can interleave.
template <int kBpp>
void UnfilterSubAvg(std::uint8_t* dst, const std::uint8_t* src, const std::uint8_t* prev, std::size_t len) {
  if (!prev) {
    for (int c = 0; c < kBpp; ++c) dst[c] = src[c];
    for (std::size_t i = kBpp; i < len; i += kBpp)
      for (int c = 0; c < kBpp; ++c) dst[i + c] = static_cast<std::uint8_t>(src[i + c] + dst[i + c - kBpp]);
    return;
  }
  for (int c = 0; c < kBpp; ++c) dst[c] = static_cast<std::uint8_t>(src[c] + (prev[c] >> 1));
  for (std::size_t i = kBpp; i < len; i += kBpp)
    for (int c = 0; c < kBpp; ++c)
      dst[i + c] = static_cast<std::uint8_t>(src[i + c] + ((dst[i + c - kBpp] + prev[i + c]) >> 1));
}

}  // namespace

bool PngReader::InflateTruecolor(std::span<const std::uint8_t> data) {
  if (ihdr_.bit_depth != 8 || ihdr_.interlace_method != 0 ||
      (ihdr_.color_type != SPNG_COLOR_TYPE_TRUECOLOR && ihdr_.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) ||
      (ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR && bands_ == 4))  // a tRNS colour key
    return false;
  const std::size_t bpp = ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
  const std::size_t stride = 1 + bpp * ihdr_.width;
  if (ihdr_.width == 0 || ihdr_.height == 0 || stride * ihdr_.height > (std::size_t{1} << 32)) return false;
  // Chunks after the signature: collect the IDAT data (CheckChunks has checked the CRCs;
  // the header has been read by libspng already). Anything unusual goes to libspng,
  // which knows how to report it.
  std::vector<std::uint8_t> joined = ScratchPool::Take();
  joined.clear();
  struct GiveBack {
    std::vector<std::uint8_t>& b;
    ~GiveBack() { ScratchPool::Give(std::move(b)); }
  } give_back{joined};
  const std::uint8_t* idat = nullptr;
  std::size_t idat_len = 0;
  int idat_chunks = 0;
  bool ended = false;
  for (std::size_t at = 8; at + 12 <= data.size();) {
    const std::size_t len = BE32(&data[at]);
    if (len > data.size() - at - 12) return false;
    const std::uint8_t* type = &data[at + 4];
    const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
    if (is_idat) {
      if (idat_chunks++ == 1) joined.assign(idat, idat + idat_len);
      if (idat_chunks == 1) idat = &data[at + 8], idat_len = len;
      else joined.insert(joined.end(), &data[at + 8], &data[at + 8 + len]);
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
      break;
    }
    at += 12 + len;
  }
  if (!ended || idat_chunks == 0) return false;
  if (idat_chunks > 1) idat = joined.data(), idat_len = joined.size();

  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return false;
  raw_ = ScratchPool::Take();
  raw_.resize(stride * ihdr_.height);  // zero-fills only what the last use did not have
  std::size_t in_used = 0, out_len = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), idat, idat_len, raw_.data(), raw_.size(), &in_used, &out_len) !=
          LIBDEFLATE_SUCCESS ||
      out_len != raw_.size()) {
    ScratchPool::Give(std::move(raw_));
    raw_.clear();
    return false;
  }
  stride_ = stride;
  return true;
}

Result<> PngReader::Unfilter(std::size_t at, std::uint8_t* dst, const std::uint8_t* prev) {
  const std::size_t bpp = bands_, len = stride_ - 1;
  const std::uint8_t* src = &raw_[at + 1];
  // Above the first row there are zeros: Up adds nothing there and Paeth always picks
  // the left neighbour, as Sub does.
  int filter = raw_[at];
  if (!prev && filter == 2) filter = 0;
  if (!prev && filter == 4) filter = 1;
  switch (filter) {
    case 0:
      if (dst != src) std::memcpy(dst, src, len);
      break;
    case 1:
      if (bpp == 3) UnfilterSubAvg<3>(dst, src, nullptr, len);
      else UnfilterSubAvg<4>(dst, src, nullptr, len);
      break;
    case 2:
      for (std::size_t i = 0; i < len; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + prev[i]);
      break;
    case 3:
      if (!prev) {  // half of the left neighbour only
        for (std::size_t i = 0; i < bpp; ++i) dst[i] = src[i];
        for (std::size_t i = bpp; i < len; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + (dst[i - bpp] >> 1));
      } else if (bpp == 3) {
        UnfilterSubAvg<3>(dst, src, prev, len);
      } else {
        UnfilterSubAvg<4>(dst, src, prev, len);
      }
      break;
    case 4:
      if (bpp == 3) UnfilterPaeth<3>(dst, src, prev, len);
      else UnfilterPaeth<4>(dst, src, prev, len);
      break;
    default:
      return Fail("png: invalid filter type in image data");
  }
  return {};
}

Result<> PngReader::Open(std::span<const std::uint8_t> data) {
  // The zlib checksum only repeats what the chunk CRCs already guard.
  ctx_.reset(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
  if (!ctx_) return Fail("png: out of memory");
  data_ = data;
  if (int rc = spng_set_png_buffer(ctx_.get(), data.data(), data.size()); rc != 0)
    return std::unexpected(SpngError(rc));
  if (int rc = spng_get_ihdr(ctx_.get(), &ihdr_); rc != 0) return std::unexpected(SpngError(rc));
  BRK_TRY(CheckImageSize(ihdr_.width, ihdr_.height));
  spng_trns trns{};
  bands_ = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                   ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                   spng_get_trns(ctx_.get(), &trns) == 0
               ? 4
               : 3;
  return {};
}

Result<> PngReader::CheckChunks() const {
  // libspng stops reading once it has the last row, so the CRC of the last image data
  // chunk is never looked at; every critical chunk's is checked here instead.
  std::uint64_t idat = 0;
  for (std::size_t at = 8; at + 12 <= data_.size();) {
    const std::size_t len = BE32(&data_[at]);
    if (len > data_.size() - at - 12) break;
    const std::uint8_t* type = &data_[at + 4];
    if ((type[0] & 0x20) == 0 && libdeflate_crc32(0, type, len + 4) != BE32(&data_[at + 8 + len]))
      return Fail(fmt::format("png: CRC mismatch in chunk {}", std::string_view(reinterpret_cast<const char*>(type), 4)));
    if (std::memcmp(type, "IDAT", 4) == 0) idat += len;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + len;
  }
  // Deflate packs at most 1032 bytes into one, so image data shorter than the picture's
  // bytes / 1032 cannot be whole: a cut-off file, or a bomb that announces a size it
  // does not hold. Refused before the picture's memory is allocated and filled.
  constexpr std::uint64_t kMaxDeflateRatio = 1032;
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const int channels = ihdr_.color_type < 7 ? kChannels[ihdr_.color_type] : 0;
  const std::uint64_t row = (static_cast<std::uint64_t>(ihdr_.width) * channels * ihdr_.bit_depth + 7) / 8;
  const std::uint64_t picture = row * ihdr_.height;
  if (idat * kMaxDeflateRatio < picture)
    return Fail(fmt::format("png: image data of {} bytes cannot hold {} x {} pixels; the file is cut short",
                            idat, ihdr_.width, ihdr_.height));
  return {};
}

Result<Image> PngReader::DecodeAll() {
  BRK_TRY(CheckChunks());
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx_.get(), Format(), &size); rc != 0)
    return std::unexpected(SpngError(rc));
  Image img;
  img.width = Width();
  img.height = Height();
  img.bands = bands_;
  if (InflateTruecolor(data_)) {
    // Straight into the picture, each row from the one above it there.
    const std::size_t len = stride_ - 1;
    img.pixels.resize(len * ihdr_.height);
    for (std::uint32_t y = 0; y < ihdr_.height; ++y) {
      std::uint8_t* row = &img.pixels[y * len];
      BRK_TRY(Unfilter(y * stride_, row, y > 0 ? row - len : nullptr));
    }
    return img;
  }
  img.pixels.resize(size);
  if (int rc = spng_decode_image(ctx_.get(), img.pixels.data(), size, Format(), SPNG_DECODE_TRNS); rc != 0)
    return std::unexpected(SpngError(rc));
  return img;
}

Result<> PngReader::StartRows() {
  if (Interlaced()) return Fail("png: row-by-row decoding of an interlaced file");
  BRK_TRY(CheckChunks());
  if (InflateTruecolor(data_)) return {};
  if (int rc = spng_decode_image(ctx_.get(), nullptr, 0, Format(), SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS);
      rc != 0)
    return std::unexpected(SpngError(rc));
  return {};
}

Result<> PngReader::NextRow(std::uint8_t* out) {
  const std::size_t len = static_cast<std::size_t>(Width()) * bands_;
  if (!raw_.empty()) {
    if (next_row_ >= ihdr_.height) return Fail("png: no more rows");
    // In place, so that the next row finds this one above it.
    const std::size_t at = next_row_++ * stride_;
    BRK_TRY(Unfilter(at, &raw_[at + 1], at >= stride_ ? &raw_[at - stride_ + 1] : nullptr));
    std::memcpy(out, &raw_[at + 1], len);
    return {};
  }
  if (int rc = spng_decode_row(ctx_.get(), out, len); rc != 0 && rc != SPNG_EOI)
    return std::unexpected(SpngError(rc));
  return {};
}

PngReader::~PngReader() { ScratchPool::Give(std::move(raw_)); }

}  // namespace brishka::imaging::detail
