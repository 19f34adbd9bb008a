// HistoryCommands: the list and search the history view shows (whole or a page at a
// time), the count per folder, entry edits, folder moves, tags and deletion.
//
// App makes it empty and hands it its components at start-up. The reads and the
// deletion go through the library (backend/library.h), the edits to the store; without
// a database (or before start-up) each answers as app/no_database.h says. The library
// and the store order their own calls, so the commands may run on any thread,
// concurrently, and take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/records.h"
#include "models/image_details.h"

namespace brishka::backend {
class Library;
}
namespace brishka::database {
class Database;
}
namespace brishka::shell {
class Registry;
}

namespace brishka::app {

class HistoryCommands {
 public:
  // Called once by App::startup, before any command runs; both are null without a
  // database.
  void Start(std::shared_ptr<database::Database> db, std::shared_ptr<backend::Library> library);
  void Bind(shell::Registry& r);

  Result<std::vector<models::ImageDetails>> GetHistory();
  Result<std::vector<models::ImageDetails>> SearchHistory(const std::string& query);
  Result<std::vector<database::PromptHistoryEntry>> GetPromptHistory();
  Result<std::int64_t> AddPromptToHistory(const database::AddPromptToHistoryParams& p);
  Result<> UpdatePromptHistory(const database::UpdatePromptHistoryParams& p);
  Result<> DeletePromptHistory(std::int64_t id);
  Result<> MovePromptHistoryToFolder(std::int64_t id, std::int64_t folderID);
  // One move after another; the moves before a failure stay.
  Result<> BulkMovePromptHistoryToFolder(const std::vector<std::int64_t>& ids,
                                         std::int64_t folderID);
  // The tag is trimmed; an empty one is refused.
  Result<> AddHistoryTag(std::int64_t id, const std::string& tag);
  Result<> RemoveHistoryTag(std::int64_t id, const std::string& tag);
  Result<> BulkAddTag(const std::vector<std::int64_t>& ids, const std::string& tag);
  Result<> BulkRemoveTag(const std::vector<std::int64_t>& ids, const std::string& tag);

 private:
  // The paged list, the paged search and the count per folder (history_pages.cpp).
  void bindPages(shell::Registry& r);

  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<database::Database> db_;
  std::shared_ptr<backend::Library> library_;
};

}  // namespace brishka::app
