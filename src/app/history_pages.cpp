// Paged history commands: the history list and search a page at a time (keyset pages
// in the list's order, so a library of any size can be walked to its oldest entry),
// and the entry count per folder. The documented GetHistory and SearchHistory stay as
// they are; the first page of 100 answers what they answer first.
#include "app/history_commands.h"
#include "app/no_database.h"
#include "backend/library.h"
#include "shell/registry.h"

namespace brishka::app {

// Without a database each command answers the coded error, as GetHistory does.
void HistoryCommands::bindPages(shell::Registry& r) {
  r.Add("GetHistoryPage",
        [this](const std::string& cursor, int limit) -> Result<backend::HistoryPage> {
          if (!library_) return NoLibrary();
          return library_->GetHistoryPage(cursor, limit);
        });
  r.Add("SearchHistoryPage",
        [this](const std::string& query, const std::string& cursor,
               int limit) -> Result<backend::HistoryPage> {
          if (!library_) return NoLibrary();
          return library_->SearchHistoryPage(query, cursor, limit);
        });
  r.Add("CountHistoryByFolder", [this]() -> Result<std::vector<database::FolderCount>> {
    if (!library_) return NoLibrary();
    return library_->CountHistoryByFolder();
  });
}

}  // namespace brishka::app
