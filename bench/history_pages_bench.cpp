// The paged history reads on a library of 100,000 entries and 500,000 images (built
// with the database fixture), each beside the same answer read the old way:
//   - the list's first page, beside GetPromptHistory (the capped list);
//   - a page 50,000 entries deep, beside the uncapped search of "" (the only old read
//     that reaches that deep);
//   - the first page of a search for a common and for a rare word, beside the full
//     LIKE search;
//   - the entry count per folder, beside the same count without the folder index.
// Budget of each paged read and of the counts: < 20 ms.
//
// Run: build/bench/history_pages_bench  (or `make bench`). Building the library takes
// a minute or two; BRISHKA_BENCH_ENTRIES / BRISHKA_BENCH_IMAGES make it smaller.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/fixture.h"

namespace {

using brishka::database::Database;
namespace fixture = brishka::database::fixture;

struct Library {
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<Database> bare;  // the same rows without the list indexes
  std::string deepCursor;          // where the page 50,000 entries deep starts
};

void Die(const std::string& what) {
  std::fprintf(stderr, "history_pages_bench: %s\n", what.c_str());
  std::exit(1);
}

int FromEnv(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

Library& Lib() {
  static Library* lib = [] {
    auto* l = new Library;
    std::string tmpl = (std::filesystem::temp_directory_path() / "brishka-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) Die("mkdtemp failed");
    l->dir = tmpl;
    std::atexit([] { std::filesystem::remove_all(Lib().dir); });
    fixture::LibrarySize size{.entries = FromEnv("BRISHKA_BENCH_ENTRIES", 100000),
                              .images = FromEnv("BRISHKA_BENCH_IMAGES", 500000),
                              .tags = FromEnv("BRISHKA_BENCH_ENTRIES", 100000) * 2};
    std::fflush(stdout);
    int saved = dup(1);  // the schema lines of a new file are not benchmark output
    std::freopen("/dev/null", "w", stdout);
    {
      auto db = Database::Open({.file = l->dir / "library.db"});
      if (!db) Die(db.error().Text());
      if (auto r = fixture::FillLibrary(**db, size); !r) Die(r.error().Text());
    }
    std::filesystem::copy_file(l->dir / "library.db", l->dir / "bare.db");
    if (auto r = fixture::DropListIndexes(l->dir / "bare.db"); !r) Die(r.error().Text());
    auto db = Database::Open({.file = l->dir / "library.db"});
    auto bare = Database::Open({.file = l->dir / "bare.db", .list_indexes = false});
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (!db || !bare) Die("cannot reopen the library");
    l->db = std::move(*db);
    l->bare = std::move(*bare);
    std::string cursor;
    for (int skipped = 0; skipped < size.entries / 2; skipped += 500) {
      auto page = l->db->GetPromptHistoryPage(cursor, 500);
      if (!page || page->NextCursor.empty()) Die("the library is shorter than expected");
      cursor = page->NextCursor;
    }
    l->deepCursor = cursor;
    return l;
  }();
  return *lib;
}

template <class Read>
void Measure(benchmark::State& state, const char* label, Read read) {
  Lib();  // the library is built once, before any timing
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = read();
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    n = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(n);
  state.SetLabel(label);
}

auto Entries(brishka::Result<brishka::database::PromptHistoryPage> page)
    -> brishka::Result<std::vector<brishka::database::PromptHistoryEntry>> {
  if (!page) return std::unexpected(page.error());
  return std::move(page->Entries);
}

void BM_ListFirstPage(benchmark::State& state) {
  Measure(state, "page of 100; budget < 20 ms", [] { return Entries(Lib().db->GetPromptHistoryPage("", 100)); });
}
void BM_ListOld(benchmark::State& state) {
  Measure(state, "old: GetPromptHistory (100, capped)", [] { return Lib().db->GetPromptHistory(); });
}
void BM_ListDeepPage(benchmark::State& state) {
  Measure(state, "page of 100 at entry 50,000; budget < 20 ms",
          [] { return Entries(Lib().db->GetPromptHistoryPage(Lib().deepCursor, 100)); });
}
void BM_ListDeepOld(benchmark::State& state) {
  Measure(state, "old: the whole list (SearchPromptHistory \"\")",
          [] { return Lib().db->SearchPromptHistory(""); });
}
void BM_SearchCommonFirstPage(benchmark::State& state) {
  Measure(state, "\"portrait\", page of 100; budget < 20 ms",
          [] { return Entries(Lib().db->SearchPromptHistoryPage(fixture::kCommonWord, "", 100)); });
}
void BM_SearchCommonOld(benchmark::State& state) {
  Measure(state, "old: SearchPromptHistory(\"portrait\") (LIKE, every match)",
          [] { return Lib().db->SearchPromptHistory(fixture::kCommonWord); });
}
void BM_SearchRareFirstPage(benchmark::State& state) {
  Measure(state, "\"zeppelin\", page of 100",
          [] { return Entries(Lib().db->SearchPromptHistoryPage(fixture::kRareWord, "", 100)); });
}
void BM_SearchRareOld(benchmark::State& state) {
  Measure(state, "old: SearchPromptHistory(\"zeppelin\") (LIKE)",
          [] { return Lib().db->SearchPromptHistory(fixture::kRareWord); });
}
void BM_SearchShortTermFirstPage(benchmark::State& state) {
  Measure(state, "\"ox\" (no trigram: LIKE in list order), page of 100",
          [] { return Entries(Lib().db->SearchPromptHistoryPage("ox", "", 100)); });
}
void BM_FolderCounts(benchmark::State& state) {
  Measure(state, "budget < 20 ms", [] { return Lib().db->CountHistoryByFolder(); });
}
void BM_FolderCountsOld(benchmark::State& state) {
  Measure(state, "old: the same GROUP BY without the folder index",
          [] { return Lib().bare->CountHistoryByFolder(); });
}

BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListOld)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListDeepPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDeepOld)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchCommonFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommonOld)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchRareFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareOld)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchShortTermFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderCountsOld)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
