// Adding the built-in recipes to a library: each goes into the folder it names (made
// when missing) as a batch recipe of 1024x1024 with its variable's values, tagged
// "showcase"; a recipe already in its folder with the same prompt is skipped.
#pragma once

#include <optional>

#include "core/error.h"

namespace brishka::database {
class Database;
}

namespace brishka::showcase {

struct ImportResult {
  int added = 0;  // recipes added before the end or the failure
  // What stopped the import; the folders and recipes added before it stay.
  std::optional<Error> failure;
};

// Not safe to run twice at once on one library: both would find a recipe missing and
// add it twice.
ImportResult Import(database::Database& db);

}  // namespace brishka::showcase
