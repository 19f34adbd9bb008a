// Importing a folder of images from another tool (default 2,000 PNGs of 1024 x 1024
// with a web UI settings text each; BRISHKA_BENCH_IMPORT_FILES for another count):
// images per second, the import's cost per image beside one libvips decode of such a
// PNG (goal: at most 1.5 x), and the growth of the peak resident memory during the
// import (goal: under 100 MB).
//
// The files are 20 pictures, each under 100 different texts (prompts in 50 groups,
// seeds apart), so every file is new to the library and decodes as a real picture does.
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "bench_library.h"
#include "config/image_folder.h"
#include "core/allocator.h"
#include "core/context.h"
#include "core/files.h"
#include "fake_png.h"
#include "imaging/codec.h"
#include "imaging/manager.h"
#include "library/importer.h"
#include "support/raw_client.h"
#include "support/temp_home.h"

using namespace brishka;
using Clock = std::chrono::steady_clock;

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 20;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main() {
  core::KeepLargeBuffersInHeap();  // as the application does
  const int files = bench::FromEnv("BRISHKA_BENCH_IMPORT_FILES", 2000);
  testing::TempHome home;
  const fs::path source = home.path() / "from";

  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i)
    pictures.push_back(fakes::PhotoLikePng(1024, 1024, fmt::format("picture {}", i), i));
  for (int i = 0; i < files; ++i) {
    const std::string text = fmt::format(
        "a lighthouse on a cliff, study {}\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, "
        "CFG scale: 7, Seed: {}, Size: 1024x1024, Model: sdxl-base",
        i % 50, 1000 + i);
    const fs::path file = source / fmt::format("batch{}", i / 500) / fmt::format("{:05}.png", i);
    fs::create_directories(file.parent_path());
    if (auto w = core::WriteFileAtomic(file, fakes::WithTextChunk(pictures[i % kPictures], "parameters", text), 0644); !w)
      bench::Die("import_bench", w.error().Text());
  }

  // Reference: one bare libvips decode of such a PNG (best of 10), our decoder beside it.
  if (VIPS_INIT("import_bench") != 0) bench::Die("import_bench", "libvips did not start");
  double vipsMs = 1e9, oursMs = 1e9;
  for (int i = 0; i < 10; ++i) {
    const std::string& png = pictures[i % kPictures];
    auto start = Clock::now();
    auto img = vips::VImage::new_from_buffer(png.data(), png.size(), "");
    std::size_t size = 0;
    g_free(img.write_to_memory(&size));
    vipsMs = std::min(vipsMs, Ms(Clock::now() - start));
    start = Clock::now();
    auto decoded = imaging::DecodeImage({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    oursMs = std::min(oursMs, Ms(Clock::now() - start));
  }
  pictures.clear();
  pictures.shrink_to_fit();

  // The schema lines of a new file and the writer's log lines are not benchmark output.
  std::fflush(stdout);
  const int saved = dup(1), savedErr = dup(2), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  dup2(null, 2);
  auto db = database::Database::Open({.file = home.path() / "library.db"});
  if (!db) bench::Die("import_bench", db.error().Text());
  std::shared_ptr<database::Database> database = std::move(*db);
  imaging::Manager images(core::Context::Background(),
                          std::make_shared<config::ImageFolder>((home.path() / "images").string()));
  library::Importer importer(database, images);

  const long rssBefore = testing::MemoryKb("VmRSS");
  testing::ResetPeakMemory();
  const double cpuStart = CpuMs();
  const auto start = Clock::now();
  auto result = importer.ImportFolder(source, nullptr);
  const double wallMs = Ms(Clock::now() - start), cpuMs = CpuMs() - cpuStart;
  const long peak = testing::MemoryKb("VmHWM");
  std::fflush(stdout);
  dup2(saved, 1);
  dup2(savedErr, 2);
  if (!result) bench::Die("import_bench", result.error().Text());
  if (result->imported != files)
    bench::Die("import_bench", fmt::format("imported {} of {} files", result->imported, files));

  const double perImage = wallMs / files, cpuPerImage = cpuMs / files;
  const double growthMb = (peak - rssBefore) / 1024.0;
  fmt::print("import of {} PNGs of 1024x1024: {:.1f} images/s, {:.1f} ms per image ({:.1f} ms CPU)\n",
             files, files / (wallMs / 1000), perImage, cpuPerImage);
  fmt::print("reference: one libvips decode of such a PNG {:.1f} ms (ours {:.1f} ms)\n", vipsMs, oursMs);
  fmt::print("import cost per image / libvips decode: {:.2f}x wall, {:.2f}x CPU (goal <= 1.5x wall): {}\n",
             perImage / vipsMs, cpuPerImage / vipsMs, perImage <= 1.5 * vipsMs ? "met" : "NOT met");
  fmt::print("peak RSS growth during the import: {:.1f} MB (goal < 100 MB): {}\n", growthMb,
             growthMb < 100 ? "met" : "NOT met");
  return 0;
}
