// ExchangeCommands: the history's export file and its import, the native dialogs the
// page opens for them, and the two ZIP archives written to the home folder.
//
// App makes it empty and hands it its components at start-up. Without a database the
// export and the item archive fail "database not initialized", the imports with the
// ERR_DATABASE error; the file commands refuse an empty path with "no path provided".
// Imports run one at a time (two imports interleaving their lookups and inserts would
// add an entry twice); everything else may run on any thread, concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "database/records.h"

namespace brishka::config {
class ImageFolder;
}
namespace brishka::database {
class Database;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

class ExchangeCommands {
 public:
  // Called once by App::startup, before any command runs. `db` may be null (no
  // database); `runtime` outlives this object.
  void Start(std::shared_ptr<database::Database> db,
             std::shared_ptr<const config::ImageFolder> imageFolder, shell::Runtime& runtime);
  void Bind(shell::Registry& r);

  Result<std::string> ExportHistoryAsJSON();
  // Written under a temporary name and renamed into place.
  Result<> ExportHistoryToFile(const std::string& path);
  // Each answers the import's summary text.
  Result<std::string> ImportHistoryFromJSON(const std::string& text);
  Result<std::string> ImportHistoryFromFile(const std::string& path);
  Result<std::string> ImportHistory(const std::vector<database::PromptHistoryEntry>& entries);
  // Native dialogs; "" when the user cancels, an error in headless mode.
  Result<std::string> OpenHistorySaveFileDialog(const std::string& default_name);
  Result<std::string> OpenJsonFileDialog();
  // Archives in the home folder; each answers the archive's full path.
  Result<std::string> GenerateHistoryZip();
  Result<std::string> GenerateHistoryItemZip(std::int64_t id);

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<database::Database> db_;
  std::shared_ptr<const config::ImageFolder> imageFolder_;
  shell::Runtime* runtime_ = nullptr;
  core::Mutex importMu_;  // held across one whole import; nothing else is done under it
};

}  // namespace brishka::app
