// Full history archive of a large image folder (default 2,000 files of 1 MB; set
// BRISHKA_BENCH_ARCHIVE_FILES for another count): throughput and peak memory, beside the
// reference of reading the same files and deflating them with zlib (no archive).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/files.h"
#include "exchange/archive.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using namespace brishka;

constexpr std::size_t kFileSize = 1 << 20;

int FileCount() {
  const char* v = std::getenv("BRISHKA_BENCH_ARCHIVE_FILES");
  return v ? std::atoi(v) : 2000;
}

// Image-like content: mostly incompressible bytes, as PNG and WebP data are.
void MakeFolder(const fs::path& dir, int count) {
  std::mt19937_64 rng(42);
  std::string data(kFileSize, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  fs::create_directories(dir / "1024x1024");
  for (int i = 0; i < count; ++i) {
    data[0] = static_cast<char>(i);
    std::ofstream(dir / "1024x1024" / ("img_" + std::to_string(i) + ".png"), std::ios::binary)
        << data;
  }
}

double PeakRSSMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_FullArchive(benchmark::State& state) {
  testing::TempHome home;
  const int count = FileCount();
  fs::path images = home.path() / "images";
  MakeFolder(images, count);
  double before = PeakRSSMB();
  for (auto _ : state) {
    auto files = exchange::ListImageFiles(images);
    auto res = exchange::WriteArchive(home.path() / "backup.zip", files, {{"history.json", "[]"}});
    if (!res) state.SkipWithError(res.error().Text().c_str());
  }
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(kFileSize));
  state.counters["files"] = count;
  state.counters["peak_rss_MB"] = PeakRSSMB();
  state.counters["rss_before_MB"] = before;
}
BENCHMARK(BM_FullArchive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: read every file in 1 MB pieces and deflate it (level 6), writing nothing.
void BM_ReadAndDeflateReference(benchmark::State& state) {
  testing::TempHome home;
  const int count = FileCount();
  fs::path images = home.path() / "images";
  MakeFolder(images, count);
  std::string in(kFileSize, '\0'), out(compressBound(kFileSize), '\0');
  for (auto _ : state) {
    for (const auto& f : exchange::ListImageFiles(images)) {
      std::ifstream file(f.path, std::ios::binary);
      file.read(in.data(), static_cast<std::streamsize>(in.size()));
      uLongf len = out.size();
      compress2(reinterpret_cast<Bytef*>(out.data()), &len,
                reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(file.gcount()), 6);
      benchmark::DoNotOptimize(len);
    }
  }
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_ReadAndDeflateReference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
