// FolderCommands: the history's folders and the active folder, which lives in the
// configuration.
//
// App makes it empty and hands it its components at start-up; until then, and without
// a database, the commands answer "database not initialized" (GetActiveFolderID the
// Default folder). The store orders its own calls; `folderMu_` keeps the active folder
// from being deleted while it is being chosen, and the configuration is saved after
// every lock is let go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "database/records.h"

namespace brishka::database {
class Database;
}
namespace brishka::shell {
class Registry;
}

namespace brishka::app {

class Settings;

class FolderCommands {
 public:
  // Called once by App::startup, before any command runs. `db` may be null (no
  // database); `settings` outlives this object's commands.
  void Start(std::shared_ptr<database::Database> db, Settings& settings);
  void Bind(shell::Registry& r);

  Result<std::vector<database::Folder>> ListFolders();
  Result<database::Folder> CreateFolder(const std::string& name);
  Result<> RenameFolder(std::int64_t id, const std::string& name);
  // Refuses the active folder.
  Result<> DeleteFolder(std::int64_t id);
  // The folder must exist. A failed save keeps the new folder in memory for this run.
  Result<> SetActiveFolder(std::int64_t id);
  // Folder 0 reads as the Default folder.
  int GetActiveFolderID();

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<database::Database> db_;
  Settings* settings_ = nullptr;
  // Orders SetActiveFolder against DeleteFolder, so the active folder always exists.
  core::Mutex folderMu_;
};

}  // namespace brishka::app
