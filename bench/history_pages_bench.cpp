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

#include <string>

#include "bench_library.h"

namespace {

using brishka::bench::FromEnv;
namespace fixture = brishka::database::fixture;

struct Library : brishka::bench::BenchLibrary {
  std::string deepCursor;  // where the page 50,000 entries deep starts
};

Library& Lib() {
  static Library* lib = [] {
    const int entries = FromEnv("BRISHKA_BENCH_ENTRIES", 100000);
    fixture::LibrarySize size{.entries = entries, .images = FromEnv("BRISHKA_BENCH_IMAGES", 500000),
                              .tags = entries * 2};
    auto* l = new Library{brishka::bench::BuildBenchLibrary("history_pages_bench", size)};
    std::string cursor;
    for (int skipped = 0; skipped < size.entries / 2; skipped += 500) {
      auto page = l->indexed->GetPromptHistoryPage(cursor, 500);
      if (!page || page->NextCursor.empty())
        brishka::bench::Die("history_pages_bench", "the library is shorter than expected");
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
  Measure(state, "page of 100; budget < 20 ms", [] { return Entries(Lib().indexed->GetPromptHistoryPage("", 100)); });
}
void BM_ListOld(benchmark::State& state) {
  Measure(state, "old: GetPromptHistory (100, capped)", [] { return Lib().indexed->GetPromptHistory(); });
}
void BM_ListDeepPage(benchmark::State& state) {
  Measure(state, "page of 100 at entry 50,000; budget < 20 ms",
          [] { return Entries(Lib().indexed->GetPromptHistoryPage(Lib().deepCursor, 100)); });
}
void BM_ListDeepOld(benchmark::State& state) {
  Measure(state, "old: the whole list (SearchPromptHistory \"\")",
          [] { return Lib().indexed->SearchPromptHistory(""); });
}
void BM_SearchCommonFirstPage(benchmark::State& state) {
  Measure(state, "\"portrait\", page of 100; budget < 20 ms",
          [] { return Entries(Lib().indexed->SearchPromptHistoryPage(fixture::kCommonWord, "", 100)); });
}
void BM_SearchCommonOld(benchmark::State& state) {
  Measure(state, "old: SearchPromptHistory(\"portrait\") (LIKE, every match)",
          [] { return Lib().indexed->SearchPromptHistory(fixture::kCommonWord); });
}
void BM_SearchRareFirstPage(benchmark::State& state) {
  Measure(state, "\"zeppelin\", page of 100",
          [] { return Entries(Lib().indexed->SearchPromptHistoryPage(fixture::kRareWord, "", 100)); });
}
void BM_SearchRareOld(benchmark::State& state) {
  Measure(state, "old: SearchPromptHistory(\"zeppelin\") (LIKE)",
          [] { return Lib().indexed->SearchPromptHistory(fixture::kRareWord); });
}
void BM_SearchShortTermFirstPage(benchmark::State& state) {
  Measure(state, "\"ox\" (no trigram: LIKE in list order), page of 100",
          [] { return Entries(Lib().indexed->SearchPromptHistoryPage("ox", "", 100)); });
}
void BM_FolderCounts(benchmark::State& state) {
  Measure(state, "budget < 20 ms", [] { return Lib().indexed->CountHistoryByFolder(); });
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
