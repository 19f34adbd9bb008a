// The library the history benchmarks read: the database fixture's rows in a temporary
// folder, once as the application opens it (`indexed`) and once without the list
// indexes (`bare`, the reference the old reads ran on). Built once per program,
// before any timing; the folder is removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/fixture.h"

namespace brishka::bench {

struct BenchLibrary {
  std::filesystem::path dir;
  std::unique_ptr<database::Database> indexed;
  std::unique_ptr<database::Database> bare;  // the same rows without the list indexes
};

[[noreturn]] inline void Die(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

// A whole number from the environment, else `fallback`.
inline int FromEnv(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

inline BenchLibrary BuildBenchLibrary(const char* program, const database::fixture::LibrarySize& size) {
  using database::Database;
  BenchLibrary lib;
  std::string tmpl = (std::filesystem::temp_directory_path() / "brishka-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) Die(program, "mkdtemp failed");
  lib.dir = tmpl;
  static std::filesystem::path removed_at_exit;
  removed_at_exit = lib.dir;
  std::atexit([] { std::filesystem::remove_all(removed_at_exit); });

  std::fflush(stdout);
  int saved = dup(1);  // the schema lines of a new file are not benchmark output
  std::freopen("/dev/null", "w", stdout);
  {
    auto db = Database::Open({.file = lib.dir / "library.db"});
    if (!db) Die(program, db.error().Text());
    if (auto r = database::fixture::FillLibrary(**db, size); !r) Die(program, r.error().Text());
  }
  std::filesystem::copy_file(lib.dir / "library.db", lib.dir / "bare.db");
  if (auto r = database::fixture::DropListIndexes(lib.dir / "bare.db"); !r) Die(program, r.error().Text());
  auto indexed = Database::Open({.file = lib.dir / "library.db"});
  auto bare = Database::Open({.file = lib.dir / "bare.db", .list_indexes = false});
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (!indexed || !bare) Die(program, "cannot reopen the library");
  lib.indexed = std::move(*indexed);
  lib.bare = std::move(*bare);
  return lib;
}

}  // namespace brishka::bench
