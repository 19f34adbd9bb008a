/*
 * Starts libvips and carries pixels and encoded bytes between the program's own types and those of
 * libvips. EnsureVips has to succeed before the other functions are used. View and BorrowBlob lend
 * memory that the caller must keep alive, while ToImage and TakeBlob copy data out, so their
 * results depend on no vips object.
 */
#include "imaging/vips_support.h"

#include <cstring>
#include <mutex>

namespace brishka::imaging::detail {

Result<> EnsureVips() {
  static std::once_flag once;
  static bool ok = false;
  static std::string problem;
  // Other threads wait here until the first has finished, so `ok` and `problem` can be read below
  // without a lock. A failed start counts as done and is not retried.
  std::call_once(once, [] {
    if (vips_init("brishka") != 0) {
      problem = vips_error_buffer();
      vips_error_clear();
      return;
    }
    // Every pipeline here runs once on pixels of its own; cached operations would only
    // keep finished images (and the memory they point at) alive.
    vips_cache_set_max(0);
    ok = true;
  });
  if (!ok) return Fail("failed to start libvips: " + problem);
  return {};
}

vips::VImage View(const Image& img) {
  auto v = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(img.pixels.data()),
                                         img.pixels.size(), img.width, img.height, img.bands,
                                         VIPS_FORMAT_UCHAR);
  // Raw memory carries no colour meaning, so the copy labels it sRGB; only the header is
  // duplicated, not the pixels.
  return v.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

Image ToImage(vips::VImage in) {
  auto interp = in.interpretation();
  bool srgb8 = in.format() == VIPS_FORMAT_UCHAR && (in.bands() == 3 || in.bands() == 4) &&
               (interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_RGB ||
                interp == VIPS_INTERPRETATION_MULTIBAND);
  if (!srgb8) {
    if (in.bands() <= 2 && in.format() == VIPS_FORMAT_UCHAR) {
      // Grey (with or without alpha): spread the grey over three bands.
      vips::VImage grey = in.extract_band(0);
      vips::VImage rgb = grey.bandjoin(grey).bandjoin(grey);
      in = in.bands() == 2 ? rgb.bandjoin(in.extract_band(1)) : rgb;
    } else {
      in = in.colourspace(VIPS_INTERPRETATION_sRGB);
      if (in.format() != VIPS_FORMAT_UCHAR) in = in.cast(VIPS_FORMAT_UCHAR);
      // Bands past the fourth are dropped, because an Image leaving here has three or four.
      if (in.bands() > 4) in = in.extract_band(0, vips::VImage::option()->set("n", 4));
      if (in.bands() < 3) {
        vips::VImage grey = in.extract_band(0);
        vips::VImage rgb = grey.bandjoin(grey).bandjoin(grey);
        in = in.bands() == 2 ? rgb.bandjoin(in.extract_band(1)) : rgb;
      }
    }
  }
  Image out;
  out.width = in.width();
  out.height = in.height();
  out.bands = in.bands();
  std::size_t size = 0;
  // The lazy pipeline runs here, so a decoding error may first appear at this call.
  void* mem = in.write_to_memory(&size);
  auto* bytes = static_cast<std::uint8_t*>(mem);
  out.pixels.assign(bytes, bytes + size);
  g_free(mem);
  return out;
}

VipsBlob* BorrowBlob(std::span<const std::uint8_t> data) {
  // With a null free function the blob never frees `data`.
  return vips_blob_new(nullptr, data.data(), data.size());
}

std::string TakeBlob(VipsBlob* blob) {
  std::size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  std::string out(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

std::string VipsErrorText(const vips::VError& e) {
  std::string text = e.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // The error buffer is shared and appended to; left filled, it would leak this text into a later
  // message.
  vips_error_clear();
  return text.empty() ? "unknown libvips error" : text;
}

}  // namespace brishka::imaging::detail
