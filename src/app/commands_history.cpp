// History commands: the list and search the history view shows, entry edits, folder
// moves, tags and deletion.
//
// GetHistory, SearchHistory and DeletePromptHistory forward to the generation service
// (the ERR_DATABASE error record without a database); the others call the store, which
// orders its own calls. None takes a lock of App.
#include <system_error>

#include "app/app.h"
#include "app/image_paths.h"
#include "app/no_database.h"
#include "core/strings.h"
#include "models/history_details.h"

namespace brishka::app {

// The null check has to come before the call, since backend_ is dereferenced right after it; a
// missing service reaches the caller as an error record.
Result<std::vector<models::ImageDetails>> App::GetHistory() {
  if (!backend_) return Fail(apperrors::DatabaseNotInitialized());
  return backend_->GetHistory();
}

Result<std::vector<models::ImageDetails>> App::SearchHistory(const std::string& query) {
  if (!backend_) return Fail(apperrors::DatabaseNotInitialized());
  return backend_->SearchHistory(query);
}

// Reads the store directly and returns its own entries, where GetHistory returns ImageDetails from
// the service.
Result<std::vector<database::PromptHistoryEntry>> App::GetPromptHistory() {
  if (!db_) return NoDatabase();
  return db_->GetPromptHistory();
}

// Copies the caller's fields one by one into the store's parameter type. A field added to
// AddPromptToHistoryParams is dropped silently until it is copied here too.
Result<std::int64_t> App::AddPromptToHistory(const database::AddPromptToHistoryParams& p) {
  if (!db_) return NoDatabase();
  database::CreateHistoryParams c;
  c.Prompt = p.Prompt;
  c.Model = p.Model;
  c.Width = p.Width;
  c.Height = p.Height;
  c.NumInferenceSteps = p.NumInferenceSteps;
  c.Seed = p.Seed;
  c.BrandAnchorName = p.BrandAnchorName;
  c.BrandAnchorID = p.BrandAnchorID;
  c.BrandAnchorIDs = p.BrandAnchorIDs;
  c.Tags = p.Tags;
  c.ParentID = p.ParentID;
  c.FolderID = p.FolderID;  // stored as given, 0 included
  // Set here and not taken from the caller, so an entry added through this command is always of
  // the generation type.
  c.EntryType = database::kEntryGeneration;
  c.BatchAnchors = p.BatchAnchors;
  return db_->AddPromptToHistory(c);
}

Result<> App::UpdatePromptHistory(const database::UpdatePromptHistoryParams& p) {
  if (!db_) return NoDatabase();
  // Passed by position, so the order must follow the store's signature. Folder, tags and parent
  // are not part of this update; the move and tag commands below change the first two.
  return db_->UpdatePromptHistory(p.ID, p.Prompt, p.Model, p.Width, p.Height, p.NumInferenceSteps,
                                  p.Seed, p.BrandAnchorName, p.BrandAnchorID, p.BrandAnchorIDs,
                                  p.BatchAnchors);
}

Result<> App::DeletePromptHistory(std::int64_t id) {
  if (!backend_) return Fail(apperrors::DatabaseNotInitialized());
  return backend_->DeletePromptHistory(id);
}

// The folder id is not checked here, 0 included; the store's answer is returned as it comes.
Result<> App::MovePromptHistoryToFolder(std::int64_t id, std::int64_t folderID) {
  if (!db_) return NoDatabase();
  return db_->UpdatePromptHistoryFolder(id, folderID);
}

Result<> App::BulkMovePromptHistoryToFolder(const std::vector<std::int64_t>& ids,
                                            std::int64_t folderID) {
  // One move after another; earlier moves stay on failure.
  for (auto id : ids) BRK_TRY(MovePromptHistoryToFolder(id, folderID));
  // Also reached with an empty list, even without a database, because the database check sits
  // inside each single move.
  return {};
}

Result<> App::AddHistoryTag(std::int64_t id, const std::string& tag) {
  // Trimmed before the check, so "  " is refused and " cat " is stored as "cat". This runs before
  // the database check, so a blank tag gets its own error even when there is no database.
  std::string trimmed = core::TrimSpace(tag);
  if (trimmed.empty()) return Fail("tag cannot be empty");
  if (!db_) return NoDatabase();
  return db_->AddTagToHistory(id, trimmed);
}

// The tag goes to the store untrimmed, unlike in AddHistoryTag: " cat " asks for exactly that
// text.
Result<> App::RemoveHistoryTag(std::int64_t id, const std::string& tag) {
  if (!db_) return NoDatabase();
  return db_->RemoveTagFromHistory(id, tag);
}

Result<> App::BulkAddTag(const std::vector<std::int64_t>& ids, const std::string& tag) {
  std::string trimmed = core::TrimSpace(tag);
  if (trimmed.empty()) return Fail("tag cannot be empty");
  if (!db_) return NoDatabase();
  // Stops at the first failure and returns its error. With ids 4, 9, 12 and a failure at 9, entry
  // 4 keeps the new tag and 12 is not tried.
  for (auto id : ids) BRK_TRY(db_->AddTagToHistory(id, trimmed));
  return {};
}

Result<> App::BulkRemoveTag(const std::vector<std::int64_t>& ids, const std::string& tag) {
  // Checked once before the loop, so an empty list without a database fails here, while the bulk
  // move succeeds.
  if (!db_) return NoDatabase();
  for (auto id : ids) BRK_TRY(db_->RemoveTagFromHistory(id, tag));
  return {};
}

// Registers the commands under the names callers use to reach them, so renaming a string breaks
// those callers. The lambdas hold a bare this, so the App must outlive any call made through the
// registry.
void App::bindHistory(shell::Registry& r) {
  using IDs = std::vector<std::int64_t>;
  r.Add("GetHistory", [this] { return GetHistory(); });
  r.Add("SearchHistory", [this](const std::string& q) { return SearchHistory(q); });
  r.Add("GetPromptHistory", [this] { return GetPromptHistory(); });
  r.Add("AddPromptToHistory",
        [this](const database::AddPromptToHistoryParams& p) { return AddPromptToHistory(p); });
  r.Add("UpdatePromptHistory",
        [this](const database::UpdatePromptHistoryParams& p) { return UpdatePromptHistory(p); });
  r.Add("DeletePromptHistory", [this](std::int64_t id) { return DeletePromptHistory(id); });
  r.Add("MovePromptHistoryToFolder",
        [this](std::int64_t id, std::int64_t folder) { return MovePromptHistoryToFolder(id, folder); });
  r.Add("BulkMovePromptHistoryToFolder", [this](const IDs& ids, std::int64_t folder) {
    return BulkMovePromptHistoryToFolder(ids, folder);
  });
  r.Add("AddHistoryTag", [this](std::int64_t id, const std::string& t) { return AddHistoryTag(id, t); });
  r.Add("RemoveHistoryTag",
        [this](std::int64_t id, const std::string& t) { return RemoveHistoryTag(id, t); });
  r.Add("BulkAddTag", [this](const IDs& ids, const std::string& t) { return BulkAddTag(ids, t); });
  r.Add("BulkRemoveTag", [this](const IDs& ids, const std::string& t) { return BulkRemoveTag(ids, t); });
  // These two return default-constructed values and touch neither the store nor the service, so
  // they answer without a database.
  r.Add("GetDummyPromptHistoryEntry", [] { return database::PromptHistoryEntry{}; });
  r.Add("GetDummyImageDetails", [] { return models::ImageDetails{}; });
}

}  // namespace brishka::app
