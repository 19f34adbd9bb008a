// Folder commands and the active folder, which lives in the configuration. The
// database orders its own calls; folderMu_ keeps the active folder from being deleted
// while it is being chosen, and the configuration is saved after every lock is let go.
#include "app/app.h"
#include "app/no_database.h"
#include "database/default_folder.h"

namespace brishka::app {

Result<std::vector<database::Folder>> App::ListFolders() {
  if (!db_) return NoDatabase();
  return db_->ListFolders();
}

Result<database::Folder> App::CreateFolder(const std::string& name) {
  if (!db_) return NoDatabase();
  return db_->CreateFolder(name);
}

Result<> App::RenameFolder(std::int64_t id, const std::string& name) {
  if (!db_) return NoDatabase();
  return db_->RenameFolder(id, name);
}

Result<> App::DeleteFolder(std::int64_t id) {
  if (!db_) return NoDatabase();
  core::MutexLock folders(folderMu_);
  if (id == config_->Get()->ActiveFolderID) return Fail("cannot delete the active folder");
  return db_->DeleteFolder(id);
}

Result<> App::SetActiveFolder(std::int64_t id) {
  if (!db_) return NoDatabase();
  {
    core::MutexLock folders(folderMu_);
    BRK_TRY(db_->GetFolder(id));
    core::MutexLock lock(mu_);
    config::Config next = *config_->Get();
    next.ActiveFolderID = static_cast<int>(id);
    config_->Set(next);
  }
  // A failed save keeps the new folder in memory for this run.
  return persistConfig();
}

int App::GetActiveFolderID() {
  return static_cast<int>(database::FolderOrDefault(config_->Get()->ActiveFolderID));
}

void App::bindFolders(shell::Registry& r) {
  r.Add("ListFolders", [this] { return ListFolders(); });
  r.Add("CreateFolder", [this](const std::string& name) { return CreateFolder(name); });
  r.Add("RenameFolder",
        [this](std::int64_t id, const std::string& name) { return RenameFolder(id, name); });
  r.Add("DeleteFolder", [this](std::int64_t id) { return DeleteFolder(id); });
  r.Add("SetActiveFolder", [this](std::int64_t id) { return SetActiveFolder(id); });
  r.Add("GetActiveFolderID", [this] { return GetActiveFolderID(); });
}

}  // namespace brishka::app
