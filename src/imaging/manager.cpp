#include "imaging/manager.h"

#include <spdlog/spdlog.h>

#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <optional>

#include "core/base64.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/try.h"
#include "imaging/blurhash.h"
#include "imaging/codec.h"
#include "imaging/watermark.h"
#include "imaging/xmp.h"

namespace brishka::imaging {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNameTries = 1000;

// The bytes of an image file as the pieces it is written in: the received data is
// borrowed, not copied (it outlives the save), with at most one piece of our own
// between its first part and the rest.
struct FileBytes {
  std::string_view before;              // of the received data
  std::string own;                      // our chunks or segment, or a whole file of our making
  std::vector<std::string_view> after;  // of the received data
  std::string ext = ".png";

  std::vector<std::string_view> Pieces() const {
    std::vector<std::string_view> pieces{before, own};
    pieces.insert(pieces.end(), after.begin(), after.end());
    return pieces;
  }
};

// The received data with our metadata added: a PNG gets the packet's chunk and, when
// `settings_text` is given, the settings text chunk, and loses any settings text of
// its own (a server's text tells of its defaults, not of what was asked, and two
// stories in one file would leave readers to pick one); a JPEG gets the text as EXIF
// UserComment in place of any EXIF it had. Anything else stays as it came.
FileBytes ReceivedWithMetadata(std::string_view received, std::string_view packet,
                               std::string_view settings_text) {
  FileBytes bytes;
  if (auto chunk = MetadataChunkPNG(received, packet); chunk) {
    bytes.before = received.substr(0, kPNGMetadataOffset);
    bytes.own = std::move(*chunk);
    if (!settings_text.empty()) bytes.own += SettingsTextChunkPNG(settings_text);
    bytes.after = WithoutSettingsTextPNG(received.substr(kPNGMetadataOffset));
    return bytes;
  }
  if (!settings_text.empty() && SniffFormat({reinterpret_cast<const std::uint8_t*>(received.data()),
                                             received.size()}) == Format::kJPEG) {
    if (auto parts = JpegWithExif(received, UserCommentExif(settings_text)); parts) {
      bytes.before = parts->head;
      bytes.own = std::move(parts->segment);
      bytes.after = std::move(parts->rest);
      return bytes;
    } else {
      spdlog::warn("Settings text not embedded: {}", parts.error().Text());
    }
  }
  bytes.before = received;
  return bytes;
}

// Gives the written file the first free name of base, base-2, base-3, ... (with `ext`)
// in `folder`, and answers it; a file complete and on disk before the caller records
// it, and never over another image.
Result<std::string> PublishUnderFreeName(core::NewFileWrite& file, const fs::path& folder,
                                         const std::string& base, const std::string& ext) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string name = n == 1 ? base + ext : fmt::format("{}-{}{}", base, n, ext);
    fs::path full = folder / name;
    auto published = file.Publish(full);
    if (!published) {
      spdlog::error("Failed to write image file: {}", published.error().Text());
      return FailWrap("failed to save image file", published.error());
    }
    if (!*published) continue;
    spdlog::info("Image saved to: {}", full.string());
    return name;
  }
  Error why(fmt::format("no free file name for {}{} in {}", base, ext, folder.string()));
  spdlog::error("Failed to write image file: {}", why.Text());
  return FailWrap("failed to save image file", why);
}

std::string LocalTime(std::chrono::system_clock::time_point when, const char* format) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

std::string CleanPrompt(std::string_view prompt) {
  std::string out;
  for (std::size_t i = 0; i < prompt.size() && out.size() < 20;) {
    auto c = static_cast<unsigned char>(prompt[i]);
    if (std::isalnum(c) && c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // One "_" per code point: skip a whole valid UTF-8 sequence, else one byte.
    std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
    if (n > 1) {
      if (i + n > prompt.size()) n = 1;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(prompt[i + k]) & 0xc0) != 0x80) n = 1;
    }
    i += n;
  }
  return out;
}

Manager::Manager(core::Context ctx, std::shared_ptr<const config::ImageFolder> folder)
    : ctx_(std::move(ctx)), folder_(std::move(folder)) {}

Result<SavedImage> Manager::SaveImageBytes(std::span<const std::uint8_t> data,
                                           std::string_view prompt, std::string_view model,
                                           std::string_view format,
                                           const std::vector<std::string>& tags, bool sign,
                                           std::string_view negative_prompt,
                                           std::string_view settings_text) {
  if (folder_->IsBusy())
    return Fail("the image folder is being moved; try again when the move has finished");
  const bool webp = format == "webp";
  const auto now = now_();

  if (data.empty()) return Fail("failed to save image file: the image data is empty");

  const std::string_view received(reinterpret_cast<const char*>(data.data()), data.size());
  const std::string packet =
      GenerateXMP(prompt, tags, model, LocalTime(now, "%Y-%m-%dT%H:%M:%S"), negative_prompt);
  const std::string base = LocalTime(now, "%Y%m%d-%H%M%S") + "-" + CleanPrompt(prompt);
  fs::path folder;
  std::string size_folder;
  FileBytes bytes;  // before `file`, whose background write reads it
  std::optional<core::NewFileWrite> file;
  // Starts the file's write and flush, which then run while the picture is worked on.
  auto start_file = [&](std::string name) -> Result<> {
    size_folder = std::move(name);
    folder = fs::path(GetImageDir()) / size_folder;
    if (auto made = core::CreateFoldersDurably(folder); !made) {
      spdlog::error("Failed to create image directory: {}", made.error().Text());
      return FailWrap("failed to create image directory", made.error());
    }
    file.emplace(folder / (base + bytes.ext), bytes.Pieces(), 0644);
    return {};
  };

  // Unsigned images other than WebP are written as received, which a PNG header is
  // enough to place: their write starts before the decode, whose check still decides.
  if (!webp && !sign) {
    if (auto size = ReadPNGSize(data); size) {
      bytes = ReceivedWithMetadata(received, packet, settings_text);
      BRK_TRY(start_file(fmt::format("{}x{}", size->width, size->height)));
    }
  }

  std::optional<Image> image;
  if (auto decoded = DecodeImage(data); decoded) {
    image = std::move(*decoded);
  } else {
    spdlog::error("Failed to decode image for processing: {}", decoded.error().Text());
    if (webp) return FailWrap("failed to decode image for webp conversion", decoded.error());
    // A file in a format we read that does not decode is cut short, damaged or too
    // large: keeping it would only give the library an image it cannot show.
    if (SniffFormat(data) != Format::kUnknown)
      return FailWrap("failed to decode image", decoded.error());
  }

  bool marked = false;
  if (image && sign) {
    if (auto signed_image = ApplyWatermark(*image, now); signed_image) {
      image = std::move(*signed_image);
      marked = true;
    } else {
      spdlog::error("Failed to apply watermark: {}", signed_image.error().Text());
    }
  }
  if (image) spdlog::info("Received image dimensions: {} x {}", image->width, image->height);

  if (!file) {
    if (!image || (!webp && !marked)) {
      bytes = ReceivedWithMetadata(received, packet, settings_text);
    } else if (!webp) {
      if (auto png = EncodePNG(*image); png) {
        auto embedded = EmbedMetadataPNG(*png, packet);
        bytes.own = embedded ? std::move(*embedded) : std::move(*png);
        if (embedded && !settings_text.empty())
          bytes.own.insert(kPNGMetadataOffset, SettingsTextChunkPNG(settings_text));
      } else {
        spdlog::error("Failed to encode PNG for watermarked image: {}", png.error().Text());
        bytes.before = received;
      }
    } else {
      auto encoded = EncodeWebPLossless(*image);
      if (!encoded) return FailWrap("failed to encode webp", encoded.error());
      auto embedded = EmbedMetadataWebP(*encoded, packet,
                                        settings_text.empty() ? std::string() : UserCommentExif(settings_text));
      bytes.own = embedded ? std::move(*embedded) : std::move(*encoded);
      bytes.ext = ".webp";
    }
    BRK_TRY(start_file(image ? fmt::format("{}x{}", image->width, image->height) : "unknown"));
  }

  std::string blurhash;
  if (image) {
    if (auto hash = EncodeBlurHash(*image, 4, 3); hash) blurhash = std::move(*hash);
    else spdlog::error("Failed to encode blurhash: {}", hash.error().Text());
  }

  BRK_TRY_ASSIGN(std::string name, PublishUnderFreeName(*file, folder, base, bytes.ext));
  return SavedImage{size_folder + "/" + name, std::move(blurhash)};
}

Result<SavedImage> Manager::StoreCopy(std::span<const std::uint8_t> data, int width, int height,
                                      std::string_view ext, std::string_view prompt,
                                      std::chrono::system_clock::time_point when) {
  if (folder_->IsBusy())
    return Fail("the image folder is being moved; try again when the move has finished");
  const std::string size_folder = fmt::format("{}x{}", width, height);
  const fs::path folder = fs::path(GetImageDir()) / size_folder;
  if (auto made = core::CreateFoldersDurably(folder); !made)
    return FailWrap("failed to create image directory", made.error());
  const std::string base = LocalTime(when, "%Y%m%d-%H%M%S") + "-" + CleanPrompt(prompt);
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  core::NewFileWrite file(folder / (base + std::string(ext)), {bytes}, 0644);
  BRK_TRY_ASSIGN(std::string name, PublishUnderFreeName(file, folder, base, std::string(ext)));
  return SavedImage{size_folder + "/" + name, {}};
}

Result<SavedImage> Manager::SaveImage(std::string_view base64, std::string_view prompt,
                                      std::string_view model, std::string_view format,
                                      const std::vector<std::string>& tags, bool sign,
                                      std::string_view settings_text) {
  auto data = core::Base64Decode(base64);
  if (!data) {
    spdlog::error("Failed to decode base64 image data: {}", data.error().Text());
    return FailWrap("failed to decode image data", data.error());
  }
  return SaveImageBytes(*data, prompt, model, format, tags, sign, settings_text);
}

Result<> Manager::DeleteImage(const std::string& full_path) {
  Error why;
  if (!core::IsInsideFolder(GetImageDir(), full_path)) {
    why = Error(fmt::format("{} is not inside the image folder", full_path));
  } else if (std::error_code ec; fs::is_directory(fs::symlink_status(full_path, ec))) {
    why = Error(fmt::format("{} is a folder, not an image file", full_path));
  } else if (!fs::remove(full_path, ec) || ec) {
    why = Error(fmt::format("remove {}: {}", full_path, ec ? ec.message() : "no such file or directory"));
  } else {
    return {};
  }
  spdlog::error("Failed to delete image file: {}", why.Text());
  return FailWrap("failed to delete image", why);
}

}  // namespace brishka::imaging
