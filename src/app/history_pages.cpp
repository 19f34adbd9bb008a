// Paged history commands: the history list and search a page at a time (keyset pages
// in the list's order, so a library of any size can be walked to its oldest entry),
// and the entry count per folder. The documented GetHistory and SearchHistory stay as
// they are; the first page of 100 answers what they answer first.
#include <nlohmann/json.hpp>

#include "app/history_commands.h"
#include "apperrors/app_error.h"
#include "core/try.h"
#include "database/database.h"
#include "models/history_details.h"
#include "shell/registry.h"

namespace brishka::app {

namespace {

// One page as the page shows it: the entries as the history list's ImageDetails, and
// the cursor of the next page (empty after the last).
struct HistoryPage {
  std::vector<models::ImageDetails> Items;
  std::string NextCursor;
};

void to_json(nlohmann::json& j, const HistoryPage& p) {
  j = nlohmann::json{{"items", p.Items}, {"next_cursor", p.NextCursor}};
}

Result<HistoryPage> Details(Result<database::PromptHistoryPage> result) {
  BRK_TRY_ASSIGN(auto page, std::move(result));
  return HistoryPage{models::HistoryEntryDetails(page.Entries), std::move(page.NextCursor)};
}

}  // namespace

// Without a database each command answers the ERR_DATABASE error, as GetHistory does.
void HistoryCommands::bindPages(shell::Registry& r) {
  r.Add("GetHistoryPage", [this](const std::string& cursor, int limit) -> Result<HistoryPage> {
    if (!db_) return Fail(apperrors::DatabaseNotInitialized());
    return Details(db_->GetPromptHistoryPage(cursor, limit));
  });
  r.Add("SearchHistoryPage",
        [this](const std::string& query, const std::string& cursor,
               int limit) -> Result<HistoryPage> {
          if (!db_) return Fail(apperrors::DatabaseNotInitialized());
          return Details(db_->SearchPromptHistoryPage(query, cursor, limit));
        });
  r.Add("CountHistoryByFolder", [this]() -> Result<std::vector<database::FolderCount>> {
    if (!db_) return Fail(apperrors::DatabaseNotInitialized());
    return db_->CountHistoryByFolder();
  });
}

}  // namespace brishka::app
