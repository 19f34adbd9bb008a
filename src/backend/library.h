// Library: the stored library as the page reads it — the history list and search (whole
// or a page at a time), entries per folder, the entries as stored, one image's details,
// image rows with their files' paths, the totals — and the two deletions that remove
// files together with their rows. Making images is the generation service's (service.h).
//
// Image files are looked up in the folder the image manager reports at each call; a
// stored name that would lead outside it (a damaged or imported row) is never opened or
// removed (core::ResolveInFolder).
//
// Errors: the store's, passed up; a library exists only where there is a database, so
// "no database" is the caller's to answer. Threads: every method may be called from
// several threads at once; the library holds no state of its own and the store orders
// its own calls.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/records.h"
#include "models/image_details.h"

namespace brishka::database {
class Database;
}
namespace brishka::ports {
class ImageManager;
}

namespace brishka::backend {

struct ImageStats {
  std::int64_t TotalImages = 0;        // "total_images"
  std::int64_t TotalProcessingMs = 0;  // "total_processing_ms": always 0
  std::int64_t TotalSizeBytes = 0;     // "total_size_bytes"
};
void to_json(nlohmann::json& j, const ImageStats& s);

// One page of the history list or of a search: the entries as the list's ImageDetails,
// and the cursor of the next page (empty after the last).
struct HistoryPage {
  std::vector<models::ImageDetails> Items;  // "items"
  std::string NextCursor;                   // "next_cursor"
};
void to_json(nlohmann::json& j, const HistoryPage& p);

class Library {
 public:
  // Both must be set; the library shares them.
  Library(std::shared_ptr<database::Database> db, std::shared_ptr<ports::ImageManager> images);

  // The history list (its first 100 entries) and a search (every match), each entry as
  // one ImageDetails that stands for the entry and its newest image.
  Result<std::vector<models::ImageDetails>> GetHistory();
  Result<std::vector<models::ImageDetails>> SearchHistory(const std::string& query);
  // The same a page at a time in list order; an empty cursor starts at the top.
  Result<HistoryPage> GetHistoryPage(const std::string& cursor, int limit);
  Result<HistoryPage> SearchHistoryPage(const std::string& query, const std::string& cursor,
                                        int limit);
  Result<std::vector<database::FolderCount>> CountHistoryByFolder();
  // The entries as the store keeps them (the first 100 of the list).
  Result<std::vector<database::PromptHistoryEntry>> GetPromptHistory();

  // One image with its file's path, URL and size (0 when the file cannot be read), and
  // its entry's prompt, tags, folder and batch fields; batch values that the image does
  // not carry are derived from the entry's prompt when the entry has batch variables.
  Result<models::ImageDetails> GetImageDetails(std::int64_t imageID);
  // Image rows with their file's path and URL ("/images/<relative path>", not escaped);
  // the list adds each file's size (0 when missing or unreadable).
  Result<database::GeneratedImage> GetImage(std::int64_t imageID);
  Result<std::vector<database::GeneratedImage>> GetImagesForHistoryID(std::int64_t historyID);
  // The number of image rows and the bytes of every file under the image folder (the
  // walk stops at its first error; a missing folder counts 0).
  Result<ImageStats> GetTotalImageStats();

  // Removes the entry's image files (quietly skipping those that cannot be removed),
  // then its rows; when the rows cannot be deleted the files are already gone.
  Result<> DeletePromptHistory(std::int64_t historyID);
  // Removes the image's file through the image manager (a missing file does not keep
  // the row), then its row.
  Result<> DeleteSingleImage(std::int64_t imageID);

 private:
  std::shared_ptr<database::Database> db_;
  std::shared_ptr<ports::ImageManager> images_;
};

}  // namespace brishka::backend
