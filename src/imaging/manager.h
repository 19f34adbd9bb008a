// Manager: writes generated images into the image folder with their metadata, and
// removes them again.
//
// Layout: <image folder>/<W>x<H>/<yyyymmdd-hhmmss>-<cleaned prompt>.png|.webp, or the
// folder "unknown" when the data cannot be decoded. The folder is asked of the
// application's ImageFolder on every call. Folders are made 0755, files 0644.
//
// Threads: every method may be called from several threads at once; the manager keeps
// no state between calls. Two saves that would get the same file name never overwrite
// each other: the second gets "-2" (then "-3", ...) before the extension.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/image_folder.h"
#include "core/context.h"
#include "core/error.h"

namespace brishka::imaging {

// Where a saved image went: its path relative to the image folder ("1024x1024/...png")
// and its BlurHash (4 x 3 components; empty when it could not be computed).
struct SavedImage {
  std::string path;
  std::string blurhash;
};

// The prompt reduced to a-z, A-Z, 0-9, "-" and "_" (every other code point, and every
// invalid byte, becomes one "_"), then cut to 20 bytes.
std::string CleanPrompt(std::string_view prompt);

class Manager {
 public:
  Manager(core::Context ctx, std::shared_ptr<const config::ImageFolder> folder);

  // Writes `data` (PNG, JPEG, WebP, GIF, BMP or TIFF, found by content) as an image file
  // and returns where it went.
  //  - format "webp": the decoded image as lossless WebP with an "XMP " chunk; data that
  //    cannot be decoded, or an image above 16383 pixels a side, fails and writes nothing.
  //  - any other format: PNG data gets an iTXt chunk with the packet; other data is
  //    written unchanged (still under a ".png" name). With `sign`, the decoded image is
  //    signed and re-encoded as PNG.
  // `settings_text` (the classic web UI's text of the generation; empty for none) goes
  // in beside the packet: a PNG "parameters" chunk, the EXIF UserComment of a WebP or
  // of a JPEG kept as received (in place of its EXIF). A PNG's own "parameters" text
  // (some servers write their defaults there) is always dropped.
  // Fails, writing nothing, for empty data and for data in one of the formats above
  // that does not decode (truncated, damaged, or above kMaxImagePixels); data of no
  // known format goes to the folder "unknown". Fails at once, writing nothing, while
  // the image folder is being moved. The file is complete and on disk (its folder entry
  // too) before this returns, so a caller may record it at once. A non-empty
  // `negative_prompt` goes into the packet beside the prompt.
  Result<SavedImage> SaveImageBytes(std::span<const std::uint8_t> data, std::string_view prompt,
                                    std::string_view model, std::string_view format,
                                    const std::vector<std::string>& tags, bool sign,
                                    std::string_view negative_prompt = {},
                                    std::string_view settings_text = {});

  // As SaveImageBytes, for standard base64 text; fails with "failed to decode image
  // data: ..." when the text is not base64.
  Result<SavedImage> SaveImage(std::string_view base64, std::string_view prompt,
                               std::string_view model, std::string_view format,
                               const std::vector<std::string>& tags, bool sign,
                               std::string_view settings_text = {});

  // Copies an image file made elsewhere into the image folder byte for byte, as
  // <W>x<H>/<yyyymmdd-hhmmss of `when`>-<cleaned prompt><ext> (`ext` as ".png"), with
  // the free-name and durability rules of SaveImageBytes. The BlurHash is left empty.
  // Fails at once, writing nothing, while the image folder is being moved.
  Result<SavedImage> StoreCopy(std::span<const std::uint8_t> data, int width, int height,
                               std::string_view ext, std::string_view prompt,
                               std::chrono::system_clock::time_point when);

  // Removes the file at `full_path`, which must lie inside the image folder (also after
  // following symbolic links); fails with "failed to delete image: ..." otherwise.
  Result<> DeleteImage(const std::string& full_path);

  // The current image folder.
  std::string GetImageDir() const { return folder_->Path(); }

  // Replaces the clock (tests).
  void SetClockForTesting(std::chrono::system_clock::time_point (*now)()) { now_ = now; }

 private:
  core::Context ctx_;
  std::shared_ptr<const config::ImageFolder> folder_;
  std::chrono::system_clock::time_point (*now_)() = &std::chrono::system_clock::now;
};

}  // namespace brishka::imaging
