/*
 * Joins what the database knows of the images with what lies in the image folder. Reads take rows
 * from the store, then add the path, URL and size worked out from each stored name. Names pass
 * through two separate routes: ShownPath only makes text for display, while ImageFile decides
 * whether a file may be opened or removed. A deletion has to read the rows before it removes them,
 * because they alone hold the file names.
 */
#include "backend/library.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/try.h"
#include "database/database.h"
#include "models/history_details.h"
#include "ports/ports.h"
#include "variables/variables.h"

namespace brishka::backend {
namespace {

namespace fs = std::filesystem;

// The file of a stored image, or nullopt when its name would leave the image folder.
std::optional<fs::path> ImageFile(const std::string& folder, const std::string& name) {
  // Callers take nullopt as "leave the file alone" and carry on with the row.
  auto file = core::ResolveInFolder(folder, name);
  return file ? std::optional(std::move(file->full)) : std::nullopt;
}

// The size of a stored image's file; 0 when it is missing, unreadable or outside.
std::int64_t FileSize(const std::string& folder, const std::string& name) {
  auto file = ImageFile(folder, name);
  if (!file) return 0;
  // The error_code form keeps a missing file from throwing, so one lost image does not spoil a
  // whole list.
  std::error_code ec;
  auto size = fs::file_size(*file, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

// Where the page is told a stored image lives: the folder joined with its name and
// cleaned ("a/../b" -> "b"); a leading "/" in the name does not replace the folder.
std::string ShownPath(const std::string& folder, const std::string& name) {
  // Works on the text alone: the file need not exist and links are not followed. The folder
  // "/data/images" with "../x.png" shows "/data/x.png", so this path must not be used to open or
  // delete anything.
  return fs::path(folder + "/" + name).lexically_normal().string();
}

std::string ImageURL(const std::string& name) { return "/images/" + name; }

// Takes the store's answer with its possible error, so the list and the search share one
// conversion and an error passes straight through.
Result<HistoryPage> Details(Result<database::PromptHistoryPage> result) {
  BRK_TRY_ASSIGN(auto page, std::move(result));
  return HistoryPage{models::HistoryEntryDetails(page.Entries), std::move(page.NextCursor)};
}

}  // namespace

void to_json(nlohmann::json& j, const ImageStats& s) {
  j = nlohmann::json{{"total_images", s.TotalImages},
                     {"total_processing_ms", s.TotalProcessingMs},
                     {"total_size_bytes", s.TotalSizeBytes}};
}

void to_json(nlohmann::json& j, const HistoryPage& p) {
  j = nlohmann::json{{"items", p.Items}, {"next_cursor", p.NextCursor}};
}

Library::Library(std::shared_ptr<database::Database> db,
                 std::shared_ptr<ports::ImageManager> images)
    : db_(std::move(db)), images_(std::move(images)) {}

Result<std::vector<models::ImageDetails>> Library::GetHistory() {
  BRK_TRY_ASSIGN(auto list, db_->GetPromptHistory());
  return models::HistoryEntryDetails(list);
}

Result<std::vector<models::ImageDetails>> Library::SearchHistory(const std::string& query) {
  BRK_TRY_ASSIGN(auto list, db_->SearchPromptHistory(query));
  return models::HistoryEntryDetails(list);
}

Result<HistoryPage> Library::GetHistoryPage(const std::string& cursor, int limit) {
  return Details(db_->GetPromptHistoryPage(cursor, limit));
}

Result<HistoryPage> Library::SearchHistoryPage(const std::string& query, const std::string& cursor,
                                               int limit) {
  return Details(db_->SearchPromptHistoryPage(query, cursor, limit));
}

Result<std::vector<database::FolderCount>> Library::CountHistoryByFolder() {
  return db_->CountHistoryByFolder();
}

Result<std::vector<database::PromptHistoryEntry>> Library::GetPromptHistory() {
  return db_->GetPromptHistory();
}

Result<models::ImageDetails> Library::GetImageDetails(std::int64_t imageID) {
  BRK_TRY_ASSIGN(auto image, db_->GetImage(imageID));
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());

  models::ImageDetails d;
  // Copies the settings that both types share in one step. Fields outside that part are copied one
  // by one below, so a new one needs its own line.
  d.settings() = image.settings();
  d.ID = image.ID;
  d.Filename = image.Filename;
  d.BlurHash = image.BlurHash;
  d.GenerationTimeMs = image.GenerationTime;
  d.PromptHistoryID = image.PromptHistoryID;
  d.CreatedAt = image.CreatedAt;
  d.IsRandomSeed = image.IsRandomSeed;
  d.UpscaleScale = image.UpscaleScale;
  d.GenerationPrompt = image.GenerationPrompt;
  d.Path = ShownPath(folder, image.Filename);
  d.ImageURL = ImageURL(image.Filename);
  d.FileSize = FileSize(folder, image.Filename);

  database::BatchVarsMap batchVars;
  // An entry that cannot be read does not fail the call: the image is still answered, with the
  // entry's fields left at their defaults.
  if (auto entry = db_->GetPromptHistoryByID(image.PromptHistoryID)) {
    d.Prompt = entry->Prompt;
    d.Tags = entry->Tags;
    d.FolderID = entry->FolderID;
    d.BatchAnchors = entry->BatchAnchors;
    batchVars = entry->BatchVars;
  }
  // Values stored with the image come first, since they are what it was made with. Deriving
  // compares the entry's prompt with the image's: "a $color$ car" against "a red car" gives color
  // = "red". Without batch variables in the entry it is not tried, so a "$" in a plain prompt is
  // not taken for a variable.
  if (!image.BatchValues.empty()) {
    d.BatchValues = image.BatchValues;
  } else if (!batchVars.empty()) {
    // When the two prompts do not fit together, the values stay empty and the derived mark stays
    // false.
    if (auto values = variables::ExtractValues(d.Prompt, image.GenerationPrompt)) {
      d.BatchValues = std::move(*values);
      d.BatchValuesDerived = true;
    }
  }
  return d;
}

Result<database::GeneratedImage> Library::GetImage(std::int64_t imageID) {
  BRK_TRY_ASSIGN(auto image, db_->GetImage(imageID));
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  image.Path = ShownPath(folder, image.Filename);
  image.ImageURL = ImageURL(image.Filename);
  return image;
}

Result<std::vector<database::GeneratedImage>> Library::GetImagesForHistoryID(
    std::int64_t historyID) {
  BRK_TRY_ASSIGN(auto images, db_->GetImagesForHistoryID(historyID));
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  for (auto& image : images) {
    image.Path = ShownPath(folder, image.Filename);
    image.ImageURL = ImageURL(image.Filename);
    image.FileSize = FileSize(folder, image.Filename);
  }
  return images;
}

Result<ImageStats> Library::GetTotalImageStats() {
  BRK_TRY_ASSIGN(auto count, db_->CountAllImages());
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  ImageStats s;
  // Counted from rows, while the bytes below are counted from the disk, so the two need not
  // describe the same files.
  s.TotalImages = count;
  std::error_code ec;
  // A missing folder sets `ec` here and the loop never starts. The walk uses increment(ec) because
  // ++ would throw on an error.
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) || ec) continue;
    auto size = it->file_size(ec);
    // The bytes added up so far are kept and answered.
    if (ec) break;
    s.TotalSizeBytes += static_cast<std::int64_t>(size);
  }
  return s;
}

Result<> Library::DeletePromptHistory(std::int64_t historyID) {
  // Failing here leaves everything as it was, because no file has been touched yet.
  auto images = db_->GetImagesForHistoryID(historyID);
  if (!images) return FailWrap("failed to get images for deletion", images.error());
  // Files first, then the rows: a file that cannot be removed is skipped quietly, and a
  // name that would leave the image folder is never touched.
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  for (const auto& image : *images) {
    if (auto file = ImageFile(folder, image.Filename)) {
      // The error is deliberately not looked at, so the loop goes on with the next image.
      std::error_code ec;
      fs::remove(*file, ec);
    }
  }
  // If this fails and the rows remain, the call can be repeated: they still name the files, and
  // removing a missing file is no error.
  return db_->DeletePromptHistory(historyID);
}

Result<> Library::DeleteSingleImage(std::int64_t imageID) {
  auto image = db_->GetImage(imageID);
  if (!image) return FailWrap(fmt::format("failed to find image {}", imageID), image.error());
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  // A name that leads outside skips only the file; the row is still deleted below.
  if (auto file = ImageFile(folder, image->Filename))
    (void)images_->DeleteImage(file->string());  // a missing file does not keep the row
  return db_->DeleteGeneratedImage(imageID);
}

}  // namespace brishka::backend
