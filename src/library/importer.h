// Importer: brings image files that other tools made into the library, with the
// generation settings they carry (metadata/image_settings.h).
//
// Each PNG, JPEG or WebP file is read once and hashed (SHA-256 of its bytes); a file
// whose content is in the library already counts as a duplicate and adds nothing. The
// others are decoded once: that one picture gives the size and the 256 and 128 pixel
// thumbnails the page asks for (written into the thumbnail cache as the thumbnail
// server would), and the 256 pixel one the BlurHash. The file is copied byte for byte
// into the image folder (imaging::Manager::StoreCopy: durable, never over another file;
// the original is only read) while the thumbnails are made, and recorded: images with the same prompt and model join one entry tagged
// "imported" and with the tool's name (webui, comfyui, ...); the file's modification
// time becomes the image's date. Rows are written kImportBatch files at a time, one
// short transaction each, so the library answers other calls meanwhile; the batch's
// thumbnail files are written and flushed in the background until then.
//
// A folder is walked twice without keeping its list: once to count the image files
// (the progress total), once to import them. Symbolic links are not followed, the
// image folder itself is never walked into, and files of no image kind (by name) are
// passed over silently; image files that cannot be read, are of a kind the library
// does not keep (GIF, BMP, TIFF) or do not decode are skipped and listed with why.
//
// Threads: one import runs at a time (a second one fails at once); Cancel may be
// called from any thread and ends a folder import after the file under way, keeping
// what is done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/error.h"

namespace brishka::database {
class Database;
}
namespace brishka::imaging {
class Manager;
}

namespace brishka::library {

// Files recorded per transaction.
inline constexpr std::size_t kImportBatch = 16;
// The thumbnail boxes the page's lists ask for (square).
inline constexpr int kThumbnailSizes[] = {128, 256};

struct SkippedFile {
  std::string file;    // "file": relative to the imported folder, or as uploaded
  std::string reason;  // "reason"
};

// The answer of an import: {"imported": n, "duplicates": n, "skipped": [{"file", "reason"}]}.
struct ImportResult {
  int imported = 0;
  int duplicates = 0;
  std::vector<SkippedFile> skipped;
};
void to_json(nlohmann::json& j, const ImportResult& r);

// The payload of "library-import:progress": {"done": n, "total": n, "current_file": "..."}.
struct ImportProgress {
  int done = 0;
  int total = 0;
  std::string current_file;
};
void to_json(nlohmann::json& j, const ImportProgress& p);

// One file the page uploads: {"file": relative path, "data": standard base64,
// "modified_at": RFC 3339 (now when absent or unreadable)}.
struct UploadedFile {
  std::string file;
  std::string data;
  std::string modified_at;
};
void from_json(const nlohmann::json& j, UploadedFile& f);

class Importer {
 public:
  // Both must be set and outlive the importer.
  Importer(std::shared_ptr<database::Database> db, imaging::Manager& images);

  // Imports every image file below `folder`. `progress` is called after each file.
  // Fails for a folder that is not one, lies inside the image folder, or while
  // another import runs.
  Result<ImportResult> ImportFolder(const std::filesystem::path& folder,
                                    const std::function<void(const ImportProgress&)>& progress);
  // Imports uploaded files; their rows in one transaction.
  Result<ImportResult> ImportFiles(const std::vector<UploadedFile>& files);

  // Ends the folder import that runs, after its current file.
  void Cancel() { cancel_ = true; }

 private:
  class Run;

  std::shared_ptr<database::Database> db_;
  imaging::Manager& images_;
  std::mutex running_;  // held by the import that runs
  std::atomic<bool> cancel_{false};
};

}  // namespace brishka::library
