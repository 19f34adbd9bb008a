// The answer of a command that needs the database when it could not be opened at
// start-up: the text of apperrors::DatabaseNotInitialized(), without its code. (A few
// history commands answer the coded form; the page tells them apart.)
#pragma once

#include "apperrors/app_error.h"
#include "core/error.h"

namespace brishka::app {

inline std::unexpected<Error> NoDatabase() {
  return Fail(apperrors::DatabaseNotInitialized().Message);
}

}  // namespace brishka::app
