// Our PNG reader (whole pictures and row by row), the decoder that picks a format by
// content, and the thumbnail path that reads an image file from the image folder.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "imaging/codec.h"
#include "imaging/png_reader.h"
#include "imaging/thumbnail.h"

using namespace brishka;

namespace {

// Pictures larger than this are left alone here: the decoder then holds width x height
// x bands bytes, which is what such a file asks for, not a fault of the reader.
constexpr std::uint64_t kMaxBytes = 64u << 20;

void ReadRows(std::span<const std::uint8_t> bytes) {
  imaging::detail::PngReader png;
  if (!png.Open(bytes)) return;
  const std::uint64_t row = static_cast<std::uint64_t>(png.Width()) * png.Bands();
  if (png.Width() <= 0 || png.Height() <= 0 || row * png.Height() > kMaxBytes) return;
  if (auto all = png.DecodeAll()) {
    FUZZ_CHECK(all->pixels.size() == row * png.Height());
  }
  imaging::detail::PngReader rows;
  if (!rows.Open(bytes) || rows.Interlaced() || !rows.StartRows()) return;
  std::vector<std::uint8_t> line(row);
  for (int y = 0; y < rows.Height(); ++y)
    if (!rows.NextRow(line.data())) break;
}

// The declared size of a PNG, or 0 when it is none.
std::uint64_t DeclaredBytes(std::span<const std::uint8_t> bytes) {
  imaging::detail::PngReader png;
  if (!png.Open(bytes)) return 0;
  return static_cast<std::uint64_t>(png.Width()) * png.Height() * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int box_w = in.ConsumeIntegralInRange(1, 300), box_h = in.ConsumeIntegralInRange(1, 300);
  const std::vector<std::uint8_t> file = in.ConsumeRemainingBytes<std::uint8_t>();
  const std::span<const std::uint8_t> bytes(file);

  ReadRows(bytes);
  if (imaging::SniffFormat(bytes) != imaging::Format::kPNG || DeclaredBytes(bytes) > kMaxBytes) return 0;
  if (auto img = imaging::DecodeImage(bytes)) {
    FUZZ_CHECK(img->pixels.size() == static_cast<std::size_t>(img->width) * img->height * img->bands);
  }

  // The thumbnail service reads files, so this does too.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("brishka-fuzz-" + std::to_string(getpid()) + ".png");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (auto thumb = imaging::RenderThumbnail(path, box_w, box_h)) {
    FUZZ_CHECK(thumb->width >= 1 && thumb->width <= box_w && thumb->height >= 1 && thumb->height <= box_h);
  }
  return 0;
}
