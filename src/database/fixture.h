// A synthetic image library of a chosen size, for benchmarks: realistic prompts (a few
// common words, many rare ones), tags, and images spread unevenly over the entries,
// with times spread over two years. Rows go in through the store's own operations.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "database/database.h"

namespace brishka::database::fixture {

struct LibrarySize {
  int entries = 10000;
  int images = 50000;
  int tags = 20000;
};

// The word that about a third of the prompts contain, and one that five prompts contain.
inline constexpr const char* kCommonWord = "portrait";
inline constexpr const char* kRareWord = "zeppelin";

// Fills an empty database. Deterministic for a given seed.
Result<> FillLibrary(Database& db, const LibrarySize& size, unsigned seed = 1);

// Removes the indexes that opening adds (the file must not be open elsewhere for
// writing), so the same queries can be measured on the documented schema alone.
Result<> DropListIndexes(const std::filesystem::path& file);

}  // namespace brishka::database::fixture
