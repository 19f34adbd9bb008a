/*
 * Answers the page's folder commands from the database and keeps the choice of the active folder
 * in the settings. Deleting a folder and making one active share a lock, so a folder cannot vanish
 * between the check that it exists and the moment it becomes active.
 */
#include "app/folder_commands.h"

#include "app/no_database.h"
#include "app/settings.h"
#include "config/config.h"
#include "database/database.h"
#include "database/default_folder.h"
#include "shell/registry.h"

namespace brishka::app {

void FolderCommands::Start(std::shared_ptr<database::Database> db, Settings& settings) {
  db_ = std::move(db);
  settings_ = &settings;
}

Result<std::vector<database::Folder>> FolderCommands::ListFolders() {
  if (!db_) return NoDatabase();
  return db_->ListFolders();
}

Result<database::Folder> FolderCommands::CreateFolder(const std::string& name) {
  if (!db_) return NoDatabase();
  return db_->CreateFolder(name);
}

Result<> FolderCommands::RenameFolder(std::int64_t id, const std::string& name) {
  if (!db_) return NoDatabase();
  return db_->RenameFolder(id, name);
}

Result<> FolderCommands::DeleteFolder(std::int64_t id) {
  if (!db_) return NoDatabase();
  core::MutexLock folders(folderMu_);
  // The lock is held from this comparison to the end of the deletion, so the folder cannot become
  // active in between.
  if (id == settings_->Get()->ActiveFolderID) return Fail("cannot delete the active folder");
  return db_->DeleteFolder(id);
}

Result<> FolderCommands::SetActiveFolder(std::int64_t id) {
  if (!db_) return NoDatabase();
  {
    core::MutexLock folders(folderMu_);
    // An unknown id ends the command here, before the settings change.
    BRK_TRY(db_->GetFolder(id));
    settings_->Update([id](config::Config& next) { next.ActiveFolderID = static_cast<int>(id); });
  }
  // The file is written after the lock is released, so a slow disk does not hold up a deletion.
  return settings_->Save();
}

int FolderCommands::GetActiveFolderID() {
  // Before Start there are no settings, and 0 stands in for the id.
  const std::int64_t active = settings_ ? settings_->Get()->ActiveFolderID : 0;
  return static_cast<int>(database::FolderOrDefault(active));
}

void FolderCommands::Bind(shell::Registry& r) {
  r.Add("ListFolders", [this] { return ListFolders(); });
  r.Add("CreateFolder", [this](const std::string& name) { return CreateFolder(name); });
  r.Add("RenameFolder",
        [this](std::int64_t id, const std::string& name) { return RenameFolder(id, name); });
  r.Add("DeleteFolder", [this](std::int64_t id) { return DeleteFolder(id); });
  r.Add("SetActiveFolder", [this](std::int64_t id) { return SetActiveFolder(id); });
  r.Add("GetActiveFolderID", [this] { return GetActiveFolderID(); });
}

}  // namespace brishka::app
