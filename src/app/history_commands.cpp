/*
 * Answers the history view's commands by passing each one to the library or to the store. Reads
 * and deletion use `library_`, edits, folder moves and tags use `db_`, and each command tests the
 * pointer it is about to use, so a missing database becomes an error instead of a null
 * dereference. Results and errors from below are returned unchanged. Bind publishes the commands
 * by name and ends by adding the paged ones.
 */
#include "app/history_commands.h"

#include "app/no_database.h"
#include "backend/library.h"
#include "database/database.h"
#include "shell/registry.h"

namespace brishka::app {

void HistoryCommands::Start(std::shared_ptr<database::Database> db,
                            std::shared_ptr<backend::Library> library) {
  // Null pointers are stored as they come; the test at the top of each command turns them into an
  // error later.
  db_ = std::move(db);
  library_ = std::move(library);
}

Result<std::vector<models::ImageDetails>> HistoryCommands::GetHistory() {
  if (!library_) return NoLibrary();
  return library_->GetHistory();
}

Result<std::vector<models::ImageDetails>> HistoryCommands::SearchHistory(const std::string& query) {
  if (!library_) return NoLibrary();
  return library_->SearchHistory(query);
}

Result<std::vector<database::PromptHistoryEntry>> HistoryCommands::GetPromptHistory() {
  if (!library_) return NoDatabase();
  return library_->GetPromptHistory();
}

Result<std::int64_t> HistoryCommands::AddPromptToHistory(
    const database::AddPromptToHistoryParams& p) {
  if (!db_) return NoDatabase();
  return db_->AddPageEntry(p);
}

Result<> HistoryCommands::UpdatePromptHistory(const database::UpdatePromptHistoryParams& p) {
  if (!db_) return NoDatabase();
  return db_->UpdatePromptHistory(p);
}

Result<> HistoryCommands::DeletePromptHistory(std::int64_t id) {
  if (!library_) return NoLibrary();
  return library_->DeletePromptHistory(id);
}

Result<> HistoryCommands::MovePromptHistoryToFolder(std::int64_t id, std::int64_t folderID) {
  // Neither the entry nor the folder is looked up here first, so any refusal of an unknown id has
  // to come from the store.
  if (!db_) return NoDatabase();
  return db_->UpdatePromptHistoryFolder(id, folderID);
}

// Each id goes through the single move, which also makes the database test. An empty list
// therefore succeeds even without a database.
Result<> HistoryCommands::BulkMovePromptHistoryToFolder(const std::vector<std::int64_t>& ids,
                                                        std::int64_t folderID) {
  // One move after another; earlier moves stay on failure.
  for (auto id : ids) BRK_TRY(MovePromptHistoryToFolder(id, folderID));
  return {};
}

Result<> HistoryCommands::AddHistoryTag(std::int64_t id, const std::string& tag) {
  if (!db_) return NoDatabase();
  return db_->AddTagToHistory(id, tag);
}

Result<> HistoryCommands::RemoveHistoryTag(std::int64_t id, const std::string& tag) {
  if (!db_) return NoDatabase();
  return db_->RemoveTagFromHistory(id, tag);
}

Result<> HistoryCommands::BulkAddTag(const std::vector<std::int64_t>& ids, const std::string& tag) {
  if (!db_) return NoDatabase();
  // The whole list goes to the store in one call, unlike BulkRemoveTag, which makes one call per
  // id.
  return db_->AddTagToHistories(ids, tag);
}

Result<> HistoryCommands::BulkRemoveTag(const std::vector<std::int64_t>& ids,
                                        const std::string& tag) {
  // Tested before the loop, so an empty list also gets the error when there is no database.
  if (!db_) return NoDatabase();
  // Stops at the first failure and keeps what was done: with ids 4, 7 and 9 and a failure on 7,
  // entry 4 has lost the tag and 9 is not tried.
  for (auto id : ids) BRK_TRY(db_->RemoveTagFromHistory(id, tag));
  return {};
}

void HistoryCommands::Bind(shell::Registry& r) {
  using IDs = std::vector<std::int64_t>;
  r.Add("GetHistory", [this] { return GetHistory(); });
  r.Add("SearchHistory", [this](const std::string& q) { return SearchHistory(q); });
  r.Add("GetPromptHistory", [this] { return GetPromptHistory(); });
  r.Add("AddPromptToHistory",
        [this](const database::AddPromptToHistoryParams& p) { return AddPromptToHistory(p); });
  r.Add("UpdatePromptHistory",
        [this](const database::UpdatePromptHistoryParams& p) { return UpdatePromptHistory(p); });
  r.Add("DeletePromptHistory", [this](std::int64_t id) { return DeletePromptHistory(id); });
  r.Add("MovePromptHistoryToFolder", [this](std::int64_t id, std::int64_t folder) {
    return MovePromptHistoryToFolder(id, folder);
  });
  r.Add("BulkMovePromptHistoryToFolder", [this](const IDs& ids, std::int64_t folder) {
    return BulkMovePromptHistoryToFolder(ids, folder);
  });
  r.Add("AddHistoryTag",
        [this](std::int64_t id, const std::string& t) { return AddHistoryTag(id, t); });
  r.Add("RemoveHistoryTag",
        [this](std::int64_t id, const std::string& t) { return RemoveHistoryTag(id, t); });
  r.Add("BulkAddTag", [this](const IDs& ids, const std::string& t) { return BulkAddTag(ids, t); });
  r.Add("BulkRemoveTag",
        [this](const IDs& ids, const std::string& t) { return BulkRemoveTag(ids, t); });
  // This command and the next capture nothing and answer value-initialized records, so they work
  // without a database.
  r.Add("GetDummyPromptHistoryEntry", [] { return database::PromptHistoryEntry{}; });
  r.Add("GetDummyImageDetails", [] { return models::ImageDetails{}; });
  // Adds GetHistoryPage, SearchHistoryPage and CountHistoryByFolder; without this call the
  // registry would not get them from here.
  bindPages(r);
}

}  // namespace brishka::app
