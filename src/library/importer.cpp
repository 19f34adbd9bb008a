#include "library/importer.h"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <array>
#include <future>
#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>

#include "core/base64.h"
#include "core/enum_names.h"
#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "core/try.h"
#include "database/database.h"
#include "database/default_folder.h"
#include "imaging/blurhash.h"
#include "imaging/codec.h"
#include "imaging/manager.h"
#include "imaging/thumbnail.h"
#include "metadata/image_settings.h"
#include "server/thumbnail_handler.h"

namespace brishka::library {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  hex.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// The form the time columns' defaults write: "YYYY-MM-DD HH:MM:SS", UTC.
std::string StoreTime(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return std::string(buf, n);
}

// Image files by name: the kinds the library keeps and those it names as not kept.
bool IsImageName(const fs::path& p) {
  static const std::set<std::string, std::less<>> kinds = {".png", ".jpg", ".jpeg", ".webp",
                                                           ".gif", ".bmp", ".tif", ".tiff"};
  return kinds.contains(core::AsciiLower(p.extension().string()));
}

std::string_view StoredExtension(imaging::Format f) {
  switch (f) {
    case imaging::Format::kPNG: return ".png";
    case imaging::Format::kJPEG: return ".jpg";
    case imaging::Format::kWebP: return ".webp";
    default: return {};
  }
}

// Calls `fn(entry)` for each image file below `folder` in walk order, without following
// links and without entering `skip` (the image folder). Answers false when `stop`
// asked to end the walk, and the walk's error when a folder could not be read.
template <class Fn>
Result<bool> WalkImages(const fs::path& folder, const fs::path& skip, const std::atomic<bool>& stop,
                        Fn&& fn) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (stop) return false;
    std::error_code kind;
    if (it->is_symlink(kind)) continue;
    if (it->is_directory(kind)) {
      if (core::IsInsideFolder(skip, it->path())) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(kind) && IsImageName(it->path())) fn(*it);
  }
  if (ec) return Fail(fmt::format("reading {}: {}", folder.string(), ec.message()));
  return true;
}

}  // namespace

void to_json(nlohmann::json& j, const ImportResult& r) {
  j = nlohmann::json{{"imported", r.imported}, {"duplicates", r.duplicates}, {"skipped", nlohmann::json::array()}};
  for (const auto& s : r.skipped) j["skipped"].push_back({{"file", s.file}, {"reason", s.reason}});
}

void to_json(nlohmann::json& j, const ImportProgress& p) {
  j = nlohmann::json{{"done", p.done}, {"total", p.total}, {"current_file", p.current_file}};
}

void from_json(const nlohmann::json& j, UploadedFile& f) {
  core::GetKey(j, "file", f.file);
  core::GetKey(j, "data", f.data);
  core::GetKey(j, "modified_at", f.modified_at);
}

// One import: the files handled so far, and the rows not yet recorded with the files
// written for them (removed again when their row is not recorded).
class Importer::Run {
 public:
  Run(database::Database& db, imaging::Manager& images) : db_(db), images_(images) {}

  void Add(const std::string& name, std::span<const std::uint8_t> data, Clock::time_point when);
  // Records the rows not yet recorded.
  void Flush();
  ImportResult& result() { return result_; }

 private:
  // One thumbnail: its pixels until they are encoded, then its file being written. Once
  // its write has started it stays where it is (the vectors holding it are only ever
  // moved whole), and `bytes` is far longer than a string keeps in place.
  struct Thumbnail {
    int box = 0;
    imaging::Image pixels;
    fs::path path;
    std::string bytes;                         // read by `write` until it is done
    std::unique_ptr<core::NewFileWrite> write;
  };
  struct Pending {
    std::string name;
    database::ImportedImage record;
    std::vector<Thumbnail> thumbnails;
    std::vector<fs::path> files;  // the copy and its published thumbnails
  };

  void Skip(const std::string& name, std::string reason) {
    result_.skipped.push_back({name, std::move(reason)});
  }
  // The thumbnails of `image` for kThumbnailSizes, and the BlurHash of the largest.
  std::vector<Thumbnail> Thumbnails(const imaging::Image& image, std::string& blurhash);
  // Starts writing each into the thumbnail cache, for the copy at `relative`.
  void StartThumbnailWrites(std::vector<Thumbnail>& thumbs, const std::string& relative);
  // Gives the written thumbnails their names (in place of stale ones).
  void PublishThumbnails(Pending& p);

  database::Database& db_;
  imaging::Manager& images_;
  ImportResult result_;
  std::vector<Pending> pending_;
  std::set<std::string, std::less<>> pendingHashes_;
};

std::vector<Importer::Run::Thumbnail> Importer::Run::Thumbnails(const imaging::Image& image,
                                                                 std::string& blurhash) {
  std::vector<Thumbnail> out;
  // Largest box first: each smaller one is shrunk from the one before, not from the
  // picture; the BlurHash, a few colours of a blur, comes from the largest.
  std::optional<imaging::Image> from;
  for (auto it = std::rbegin(kThumbnailSizes); it != std::rend(kThumbnailSizes); ++it) {
    from = imaging::ShrinkToFit(from ? *from : image, *it, *it);
    if (!from->Empty() && blurhash.empty())
      if (auto hash = imaging::EncodeBlurHash(*from, 4, 3); hash) blurhash = std::move(*hash);
    out.push_back({*it, *from, {}, {}, nullptr});
  }
  return out;
}

void Importer::Run::StartThumbnailWrites(std::vector<Thumbnail>& thumbs, const std::string& relative) {
  const fs::path dir = images_.GetImageDir();
  for (auto& t : thumbs) {
    t.path = server::getCachePath(dir / "cache", relative, t.box, t.box);
    auto encoded = imaging::EncodeForExtension(t.pixels, t.path.extension().string(), imaging::kPngFastLevel);
    Result<> ready = encoded ? core::CreateFoldersDurably(t.path.parent_path())
                             : Result<>(std::unexpected(encoded.error()));
    if (!ready) {
      // The thumbnail server makes it when it is first asked for.
      spdlog::warn("Import: no thumbnail {}: {}", t.path.string(), ready.error().Text());
      continue;
    }
    t.pixels = {};
    t.bytes = std::move(*encoded);
    t.write = std::make_unique<core::NewFileWrite>(t.path, std::vector<std::string_view>{t.bytes}, 0644);
  }
}

void Importer::Run::PublishThumbnails(Pending& p) {
  for (auto& t : p.thumbnails) {
    if (!t.write) continue;
    auto published = t.write->Publish(t.path);
    if (published && !*published) {
      // A cache file left by an image of the same name that was deleted since.
      std::error_code ec;
      fs::remove(t.path, ec);
      published = t.write->Publish(t.path);
    }
    if (published && *published) p.files.push_back(t.path);
    else spdlog::warn("Import: no thumbnail {}", t.path.string());
    t.write.reset();
  }
}

void Importer::Run::Add(const std::string& name, std::span<const std::uint8_t> data,
                        Clock::time_point when) {
  const auto format = imaging::SniffFormat(data);
  const std::string_view ext = StoredExtension(format);
  if (ext.empty()) {
    Skip(name, format == imaging::Format::kUnknown
                   ? "not an image file"
                   : "unsupported image format (the library keeps PNG, JPEG and WebP images)");
    return;
  }
  const std::string hash = Sha256Hex(data);
  if (pendingHashes_.contains(hash)) {
    ++result_.duplicates;
    return;
  }
  auto known = db_.HasImportedImage(hash);
  if (!known) return Skip(name, known.error().Text());
  if (*known) {
    ++result_.duplicates;
    return;
  }
  auto settings = metadata::ReadImageSettings(data);
  if (!settings) return Skip(name, settings.error().Text());
  auto image = imaging::DecodeImage(data);
  if (!image) return Skip(name, "the image does not decode: " + image.error().Text());

  const std::string prompt = settings->prompt.value_or("");
  // The copy is written and flushed while the thumbnails are made.
  const int width = image->width, height = image->height;
  auto copying = std::async(std::launch::async, [&, width, height] {
    return images_.StoreCopy(data, width, height, ext, prompt, when);
  });
  std::string blurhash;
  auto thumbnails = Thumbnails(*image, blurhash);
  image.value() = {};
  auto saved = copying.get();
  if (!saved) return Skip(name, saved.error().Text());

  Pending p;
  p.name = name;
  p.files.push_back(fs::path(images_.GetImageDir()) / saved->path);
  // Their writes and flushes go on until the batch is recorded.
  StartThumbnailWrites(thumbnails, saved->path);
  p.thumbnails = std::move(thumbnails);

  database::ImportedImage& r = p.record;
  r.ContentHash = hash;
  r.CreatedAt = StoreTime(when);
  generation::Settings s;
  s.Model = settings->model.value_or("");
  s.NegativePrompt = settings->negative_prompt.value_or("");
  s.Width = width;
  s.Height = height;
  s.NumInferenceSteps = settings->steps.value_or(0);
  s.Seed = settings->seed.value_or(-1);
  r.Entry.settings() = s;
  r.Entry.Prompt = prompt;
  r.Entry.Tags = {"imported"};
  if (settings->tool != metadata::Tool::kNone)
    r.Entry.Tags.emplace_back(core::EnumName(settings->tool));
  r.Entry.FolderID = database::kDefaultFolderID;
  r.Entry.EntryType = database::kEntryGeneration;
  r.Image.settings() = s;
  r.Image.Filename = saved->path;
  r.Image.GenerationPrompt = prompt;
  r.Image.BlurHash = std::move(blurhash);

  pendingHashes_.insert(hash);
  pending_.push_back(std::move(p));
  if (pending_.size() >= kImportBatch) Flush();
}

void Importer::Run::Flush() {
  if (pending_.empty()) return;
  std::vector<database::ImportedImage> records;
  records.reserve(pending_.size());
  for (auto& p : pending_) {
    PublishThumbnails(p);
    records.push_back(p.record);
  }
  auto added = db_.RecordImportedImages(records);
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (added && (*added)[i]) {
      ++result_.imported;
      continue;
    }
    // Not recorded: its files would only fill the disk unseen.
    for (const auto& f : pending_[i].files) {
      std::error_code ec;
      fs::remove(f, ec);
    }
    if (added) ++result_.duplicates;  // imported meanwhile by another caller
    else Skip(pending_[i].name, added.error().Text());
  }
  pending_.clear();
  pendingHashes_.clear();
}

Importer::Importer(std::shared_ptr<database::Database> db, imaging::Manager& images)
    : db_(std::move(db)), images_(images) {}

Result<ImportResult> Importer::ImportFolder(const fs::path& folder,
                                            const std::function<void(const ImportProgress&)>& progress) {
  std::unique_lock lock(running_, std::try_to_lock);
  if (!lock.owns_lock()) return Fail("an import is already running");
  cancel_ = false;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return Fail(fmt::format("{} is not a folder", folder.string()));
  const fs::path imageDir = images_.GetImageDir();
  if (core::IsInsideFolder(imageDir, folder))
    return Fail("the folder is inside the image folder, whose images are in the library already");

  ImportProgress state;
  BRK_TRY_ASSIGN(bool counted, WalkImages(folder, imageDir, cancel_, [&](const fs::directory_entry&) { ++state.total; }));
  Run run(*db_, images_);
  if (!counted) return run.result();

  auto walked = WalkImages(folder, imageDir, cancel_, [&](const fs::directory_entry& e) {
    const std::string name = e.path().lexically_relative(folder).generic_string();
    std::error_code time_ec;
    auto mtime = e.last_write_time(time_ec);
    const auto when = time_ec ? Clock::now() : std::chrono::time_point_cast<Clock::duration>(fs::file_time_type::clock::to_sys(mtime));
    if (auto file = core::ReadFile(e.path(), imaging::kMaxImageFileBytes); file)
      run.Add(name, Bytes(*file), when);
    else
      run.result().skipped.push_back({name, file.error().Text()});
    ++state.done;
    state.total = std::max(state.total, state.done);  // a file added since the count
    state.current_file = name;
    if (progress) progress(state);
  });
  run.Flush();
  if (!walked) run.result().skipped.push_back({".", walked.error().Text()});
  return std::move(run.result());
}

Result<ImportResult> Importer::ImportFiles(const std::vector<UploadedFile>& files) {
  std::unique_lock lock(running_, std::try_to_lock);
  if (!lock.owns_lock()) return Fail("an import is already running");
  Run run(*db_, images_);
  for (const auto& f : files) {
    auto data = core::Base64Decode(f.data);
    if (!data) {
      run.result().skipped.push_back({f.file, "the upload is not base64: " + data.error().Text()});
      continue;
    }
    auto when = core::ParseRFC3339(f.modified_at).value_or(Clock::now());
    run.Add(f.file, *data, when);
  }
  run.Flush();
  return std::move(run.result());
}

}  // namespace brishka::library
