// The history list, search and image queries on a large library (10,000 entries,
// 50,000 images, 20,000 tags), with the indexes opening adds and, for comparison, on
// the schema without them. Budgets: list < 20 ms, search < 60 ms, image insert < 1 ms.
//
// Run: build/bench/history_bench  (or `make bench`). Each benchmark's label names its
// budget; the "NoIndex" variants are the reference the indexes are measured against.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_library.h"

namespace {

using brishka::database::Database;
namespace fixture = brishka::database::fixture;

// Built by aggregate initialisation: the braces in Lib() fill the base from BuildBenchLibrary's
// result and leave `busiest` at 0 until the scan there sets it.
struct Library : brishka::bench::BenchLibrary {
  std::int64_t busiest = 0;  // an entry with many images
};

// The first call builds both databases and later calls return the same object. The benchmarks
// reach it through Db() before their timing loops, so the build is not timed. The object is never
// deleted, so both databases stay open until the process ends.
Library& Lib() {
  static Library* lib = [] {
    auto* l = new Library{brishka::bench::BuildBenchLibrary("history_bench", {})};
    auto list = l->indexed->GetPromptHistory();
    if (!list || list->empty()) brishka::bench::Die("history_bench", "empty library");
    // Starting below zero lets the first entry win even if it has no images. The strict comparison
    // keeps the earlier entry on a tie: counts 3, 7, 7 pick the second.
    int most = -1;
    for (const auto& e : *list)
      if (e.ImageCount > most) most = e.ImageCount, l->busiest = e.ID;
    return l;
  }();
  return *lib;
}

// The benchmark argument arrives here as a bool: 1 picks the indexed database, 0 the bare copy.
Database& Db(bool indexed) { return indexed ? *Lib().indexed : *Lib().bare; }

void BM_GetHistory(benchmark::State& state) {
  auto& db = Db(state.range(0));
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = db.GetPromptHistory();
    if (!list) state.SkipWithError(list.error().Text().c_str());
    // SkipWithError does not leave the loop body, so a failed result must not be dereferenced
    // here.
    n = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(n);
  state.SetLabel(state.range(0) ? "indexed; budget < 20 ms" : "no index (reference)");
}

// Shared by both word benchmarks, so they differ only in the word. `budget` labels the indexed run
// alone.
void Search(benchmark::State& state, const char* word, const char* budget) {
  auto& db = Db(state.range(0));
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = db.SearchPromptHistory(word);
    if (!list) state.SkipWithError(list.error().Text().c_str());
    n = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.counters["matches"] = static_cast<double>(n);
  state.SetLabel(state.range(0) ? budget : "no index (reference)");
}

void BM_SearchCommonWord(benchmark::State& state) {
  Search(state, fixture::kCommonWord, "indexed; budget < 60 ms");
}
void BM_SearchRareWord(benchmark::State& state) {
  Search(state, fixture::kRareWord, "indexed; budget < 60 ms");
}

void BM_GetImagesForHistoryID(benchmark::State& state) {
  auto& db = Db(state.range(0));
  std::size_t n = 0;
  for (auto _ : state) {
    // The entry was chosen from the indexed database, but its ID also holds in the bare one, which
    // is a file copy with the same rows.
    auto list = db.GetImagesForHistoryID(Lib().busiest);
    if (!list) state.SkipWithError(list.error().Text().c_str());
    n = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.counters["images"] = static_cast<double>(n);
  state.SetLabel(state.range(0) ? "indexed" : "no index (reference)");
}

// Every iteration adds another image to the busiest entry and nothing removes it, so the table
// grows during the run.
void BM_CreateGeneratedImage(benchmark::State& state) {
  auto& db = Db(state.range(0));
  brishka::database::CreateImageParams p;
  p.HistoryID = Lib().busiest;
  p.Filename = "1024x1024/bench.png";
  p.BlurHash = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";
  p.Width = p.Height = 1024;
  p.GenerationTime = 4200;
  p.Model = "x/z-image-turbo:latest";
  p.BrandAnchorIDs = {1, 2};
  for (auto _ : state) {
    auto id = db.CreateGeneratedImage(p);
    if (!id) state.SkipWithError(id.error().Text().c_str());
  }
  state.SetLabel(state.range(0) ? "indexed; WAL, synchronous NORMAL; budget < 1 ms"
                                : "no index (reference)");
}

// Arg 1: with the indexes; arg 0: without. Slow reference runs are kept short.
BENCHMARK(BM_GetHistory)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetHistory)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchCommonWord)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommonWord)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchRareWord)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareWord)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GetImagesForHistoryID)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetImagesForHistoryID)->Arg(0)->Unit(benchmark::kMicrosecond);
// Registered last because benchmarks run in registration order by default: the inserted rows would
// otherwise raise the image count that BM_GetImagesForHistoryID reads for the same entry.
BENCHMARK(BM_CreateGeneratedImage)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateGeneratedImage)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
