// The answers of a command that needs the database when it could not be opened at
// start-up (or runs before start-up). Two forms, each where the page has always met it:
// GetHistory, SearchHistory, their pages, CountHistoryByFolder, GetImageDetails,
// DeletePromptHistory, DeleteSingleImage and GetTotalImageStats answer the coded error
// "[ERR_DATABASE] database not initialized" (NoLibrary), which the page explains; every
// other command the plain message (NoDatabase).
#pragma once

#include "apperrors/app_error.h"
#include "core/error.h"

namespace brishka::app {

inline std::unexpected<Error> NoDatabase() {
  return Fail(apperrors::DatabaseNotInitialized().Message);
}

inline std::unexpected<Error> NoLibrary() { return Fail(apperrors::DatabaseNotInitialized()); }

}  // namespace brishka::app
