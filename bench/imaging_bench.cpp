// Image benchmarks on photo-like 1024 x 1024 pictures, each beside its reference:
// libvips' own decode and thumbnail in this process, and sharp (libvips 8.18) plus the
// npm BlurHash encoder run in Node by the same benchmark run (bench/js/references.js).
// Saving an image is split into its CPU part (the process's CPU time, every thread
// included) and its flush part: the wall time the disk's flushes add, against the same
// saves into a memory file system, where a flush costs nothing. The flush part is set
// beside one flush of a new file of the image's size on the same disk, one image at a
// time and four at a time (whose folder flushes are shared). The time the saving
// thread spends blocked (bench/blocked_time.h) is shown too: unlike wall times, a busy
// machine does not inflate it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <map>
#include <set>
#include <spdlog/spdlog.h>
#include <fmt/format.h>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "blocked_time.h"
#include "config/image_folder.h"
#include "core/files.h"
#include "imaging/blurhash.h"
#include "imaging/codec.h"
#include "imaging/manager.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "imaging/thumbnail.h"
#include "support/temp_home.h"

namespace {

using namespace brishka;
namespace fs = std::filesystem;

imaging::Image Blurred(const imaging::Image& in) {
  imaging::Image out = in;
  const int w = in.width, h = in.height, b = in.bands;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x)
      for (int c = 0; c < b; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += in.pixels[(static_cast<std::size_t>(y + dy) * w + x + dx) * b + c];
        out.pixels[(static_cast<std::size_t>(y) * w + x) * b + c] = static_cast<std::uint8_t>(sum / 9);
      }
  return out;
}

struct Fixture {
  brishka::testing::TempHome home;
  imaging::Image photo = imaging::testing::SyntheticPhoto(1024, 1024, 3, 5);
  std::string png = *imaging::EncodePNG(photo);
  // A smoother picture (the photo through a 3 x 3 box blur: a third of the grain), for
  // the encoders whose gains depend on how much noise there is.
  imaging::Image smooth = Blurred(photo);
  std::string smooth_png = *imaging::EncodePNG(smooth);
  std::string jpeg = *imaging::EncodeForExtension(photo, ".jpg");
  fs::path png_file = home.path() / "photo.png";
  fs::path jpeg_file = home.path() / "photo.jpg";
  std::shared_ptr<config::ImageFolder> folder =
      std::make_shared<config::ImageFolder>((home.path() / "images").string());
  // An image folder in memory (tmpfs), where flushes cost nothing; empty when there is none.
  fs::path memory = [] {
    std::string tmpl = "/dev/shm/brishka-bench-XXXXXX";
    return mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  }();
  std::shared_ptr<config::ImageFolder> memory_folder =
      std::make_shared<config::ImageFolder>((memory / "images").string());
  Fixture() {
    imaging::testing::WriteAll(png_file, png);
    imaging::testing::WriteAll(jpeg_file, jpeg);
  }
  ~Fixture() {
    std::error_code ec;
    if (!memory.empty()) fs::remove_all(memory, ec);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

std::span<const std::uint8_t> Bytes(const std::string& s) { return imaging::testing::Bytes(s); }

void BM_DecodePNG_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(imaging::DecodeImage(Bytes(Data().png)));
  state.SetLabel(fmt::format("{} KiB photo-like PNG", Data().png.size() / 1024));
}

// Reference: one bare libvips decode of the same bytes (libpng in Debian's 8.14).
void BM_DecodePNG_LibvipsReference(benchmark::State& state) {
  (void)imaging::DecodeImage(Bytes(Data().png));  // starts libvips
  for (auto _ : state) {
    auto img = vips::VImage::new_from_buffer(Data().png.data(), Data().png.size(), "");
    std::size_t size = 0;
    void* mem = img.write_to_memory(&size);
    g_free(mem);
  }
}

constexpr int kTogether = 4;

// Argument: 0 into the image folder on disk, 1 into memory. Run with the process's CPU
// time, so that work handed to other threads is counted too. Counters per image:
// blocked_ms, the time the saving thread was blocked; folder_flushes, how many flushes
// of the image's folder it took.
void BM_SaveImageBytes_PNG(benchmark::State& state) {
  const bool in_memory = state.range(0) == 1;
  if (in_memory && Data().memory.empty()) return state.SkipWithError("no memory file system at /dev/shm");
  static imaging::Manager on_disk(core::Context::Background(), Data().folder);
  static imaging::Manager in_ram(core::Context::Background(), Data().memory_folder);
  imaging::Manager& manager = in_memory ? in_ram : on_disk;
  const std::string prompt = fmt::format("bench {}", state.thread_index());  // no name clashes
  const core::FolderSyncCounts before = core::SharedFolderSyncCounts();
  // Saves on several threads start each image together, as the images of jobs that
  // finish together do.
  static std::barrier<> together(kTogether);
  if (state.threads() != 1 && state.threads() != kTogether) return state.SkipWithError("1 or kTogether threads");
  double blocked = 0;
  for (auto _ : state) {
    if (state.threads() == kTogether) together.arrive_and_wait();
    bench::BlockedTimer timer;
    benchmark::DoNotOptimize(manager.SaveImageBytes(Bytes(Data().png), prompt, "m", "png", {"t"}, false));
    blocked += timer.Ms();
  }
  state.counters["blocked_ms"] = benchmark::Counter(blocked, benchmark::Counter::kAvgIterations);
  // The loop ends for every thread together; the first one counts the flushes of all.
  const double flushes = state.thread_index() == 0
                             ? static_cast<double>(core::SharedFolderSyncCounts().flushes - before.flushes)
                             : 0.0;
  state.counters["folder_flushes"] = benchmark::Counter(flushes, benchmark::Counter::kAvgIterations);
  if (state.thread_index() == 0) fs::remove_all(in_memory ? Data().memory / "images" : Data().home.path() / "images");
}

// Reference for the flush part: one fsync of a new file holding the image's bytes, the
// least a save must wait for to know its bytes are on disk.
void BM_FlushNewFile_Reference(benchmark::State& state) {
  const fs::path dir = Data().home.path() / "flush";
  fs::create_directories(dir);
  int n = 0;
  double blocked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path file = dir / fmt::format("{}.png", n++);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, Data().png.data(), Data().png.size()) != static_cast<ssize_t>(Data().png.size())) {
      state.SkipWithError("cannot write the file to flush");
      if (fd >= 0) close(fd);
      break;
    }
    state.ResumeTiming();
    bench::BlockedTimer timer;
    fsync(fd);
    blocked += timer.Ms();
    state.PauseTiming();
    close(fd);
    state.ResumeTiming();
  }
  state.counters["blocked_ms"] = benchmark::Counter(blocked, benchmark::Counter::kAvgIterations);
  fs::remove_all(dir);
}

void BM_BlurHash_4x3(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(imaging::EncodeBlurHash(Data().photo, 4, 3));
}

void BM_Thumbnail_PNG1024_to_PNG200(benchmark::State& state) {
  for (auto _ : state) {
    auto t = imaging::RenderThumbnail(Data().png_file, 200, 200);
    benchmark::DoNotOptimize(imaging::EncodeForExtension(*t, ".png", static_cast<int>(state.range(0))));
  }
}

void BM_Thumbnail_JPEG1024_to_JPEG200(benchmark::State& state) {
  for (auto _ : state) {
    auto t = imaging::RenderThumbnail(Data().jpeg_file, 200, 200);
    benchmark::DoNotOptimize(imaging::EncodeForExtension(*t, ".jpg"));
  }
}

// Reference: libvips' own thumbnail_buffer to PNG in this process.
void BM_Thumbnail_PNG_LibvipsReference(benchmark::State& state) {
  (void)imaging::DecodeImage(Bytes(Data().png));
  for (auto _ : state) {
    VipsBlob* blob = vips_blob_new(nullptr, Data().png.data(), Data().png.size());
    auto t = vips::VImage::thumbnail_buffer(blob, 200);
    void* buf = nullptr;
    std::size_t len = 0;
    t.write_to_buffer(".png", &buf, &len);
    g_free(buf);
    vips_area_unref(VIPS_AREA(blob));
  }
}

// Every effort of the lossless WebP encoder, size beside time (wall time: libvips
// encodes on threads of its own), against the photo's PNG at the default level.
void WebPLossless(benchmark::State& state, const imaging::Image& img, const std::string& png) {
  const int effort = static_cast<int>(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) size = imaging::EncodeWebPLossless(img, effort)->size();
  state.counters["KiB"] = benchmark::Counter(static_cast<double>(size) / 1024, benchmark::Counter::kDefaults,
                                             benchmark::Counter::kIs1024);
  state.counters["vs_PNG"] = static_cast<double>(size) / static_cast<double>(png.size());
  if (effort == imaging::kWebPEffort) state.SetLabel("chosen effort");
}
void BM_WebPLossless(benchmark::State& state) { WebPLossless(state, Data().photo, Data().png); }
void BM_WebPLossless_Smooth(benchmark::State& state) { WebPLossless(state, Data().smooth, Data().smooth_png); }

// Runs the Node references once and reports each as its own manual-time benchmark.
nlohmann::json& References() {
  static nlohmann::json refs = [] {
    fs::path script = fs::path(BRISHKA_BENCH_JS_DIR) / "references.js";
    auto r = imaging::testing::RunCommand("node " + imaging::testing::Quote(script) + " " +
                                          imaging::testing::Quote(Data().png_file) + " " +
                                          imaging::testing::Quote(Data().jpeg_file) + " 20");
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded()) std::fprintf(stderr, "references.js failed: %s\n", r.out.c_str());
    return j.is_discarded() ? nlohmann::json::object() : j;
  }();
  return refs;
}

void Reference(benchmark::State& state, const char* key) {
  auto& refs = References();
  if (!refs.contains(key)) {
    state.SkipWithError("Node reference unavailable (run scripts/setup.sh)");
    return;
  }
  for (auto _ : state) state.SetIterationTime(refs[key].get<double>() / 1000);
  if (refs.contains("sharp_version")) state.SetLabel("sharp libvips " + refs["sharp_version"].get<std::string>());
}

}  // namespace

BENCHMARK(BM_DecodePNG_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePNG_LibvipsReference)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reference, Sharp_PNG_Decode, "sharp_png_decode_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveImageBytes_PNG)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveImageBytes_PNG)->Arg(0)->Arg(1)->Threads(kTogether)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushNewFile_Reference)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurHash_4x3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reference, NpmBlurHash, "npm_blurhash_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Argument: the zlib level of the thumbnail (1 is what the thumbnail service uses).
BENCHMARK(BM_Thumbnail_PNG1024_to_PNG200)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_PNG_LibvipsReference)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reference, Sharp_PNG_Thumbnail, "sharp_png_thumbnail_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail_JPEG1024_to_JPEG200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reference, Sharp_JPEG_Thumbnail, "sharp_jpeg_thumbnail_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPLossless)->DenseRange(0, 6)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPLossless_Smooth)->DenseRange(0, 6)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's wall and CPU time (the medians when repeated) for the summary
// of goals.
class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !medians_.contains(name)) {
        times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        for (const auto& [key, counter] : run.counters) counters_[name + "/" + key] = counter.value;
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Wall milliseconds of the first benchmark whose name starts with `prefix`; < 0 if none ran.
  double Ms(const std::string& prefix) const { return Find(prefix).wall; }
  // Its CPU milliseconds (the process's, for benchmarks that measure it).
  double CpuMs(const std::string& prefix) const { return Find(prefix).cpu; }
  // The counter `key` of the benchmark named `name` exactly; < 0 if none.
  double Counter(const std::string& name, const std::string& key) const {
    auto it = counters_.find(name + "/" + key);
    return it == counters_.end() ? -1 : it->second;
  }

 private:
  struct Times {
    double wall = -1, cpu = -1;
  };
  Times Find(const std::string& prefix) const {
    for (const auto& [name, t] : times_)
      if (name.starts_with(prefix)) return t;
    return {};
  }
  std::map<std::string, Times> times_;
  std::map<std::string, double> counters_;
  std::set<std::string> medians_;
};

void Goal(const char* what, double ours, double reference, double limit, const char* unit) {
  if (ours < 0 || reference <= 0) return;
  const double ratio = ours / reference;
  std::printf("%-44s %8.2f ms vs %8.2f ms %-22s ratio %.2f (goal <= %.2f) %s\n", what, ours, reference, unit, ratio,
              limit, ratio <= limit ? "MET" : "MISSED");
}

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);  // the save benchmark would log every file
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)Data();  // the fixture's encodes must not land in the first benchmark's time
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  std::printf("\nGoals (wall times from this run; medians when repeated):\n");
  Goal("PNG thumbnail 1024 -> 200 PNG vs sharp", recorder.Ms("BM_Thumbnail_PNG1024_to_PNG200/1"),
       recorder.Ms("Reference/Sharp_PNG_Thumbnail"), 1.0, "(sharp, in Node)");
  Goal("PNG thumbnail vs libvips thumbnail_buffer", recorder.Ms("BM_Thumbnail_PNG1024_to_PNG200/1"),
       recorder.Ms("BM_Thumbnail_PNG_LibvipsReference"), 1.0, "(libvips, in process)");
  Goal("JPEG thumbnail 1024 -> 200 JPEG vs sharp", recorder.Ms("BM_Thumbnail_JPEG1024_to_JPEG200"),
       recorder.Ms("Reference/Sharp_JPEG_Thumbnail"), 1.0, "(sharp, in Node)");
  const std::string one = "BM_SaveImageBytes_PNG/0/process_time/real_time";
  const std::string one_ram = "BM_SaveImageBytes_PNG/1/process_time/real_time";
  const std::string four = fmt::format("{}/threads:{}", one, kTogether);
  const std::string four_ram = fmt::format("{}/threads:{}", one_ram, kTogether);
  const std::string flush = "BM_FlushNewFile_Reference/real_time";
  const double decode = recorder.Ms("BM_DecodePNG_LibvipsReference");
  Goal("SaveImageBytes PNG vs one libvips decode", recorder.Ms(one), decode, 1.5, "(libvips decode)");
  Goal("  its CPU part vs one libvips decode", recorder.CpuMs(one), decode, 0.75, "(libvips decode)");
  // Wall time per image; kTogether threads save as many images per iteration.
  auto flush_part = [&](const std::string& disk, const std::string& ram, double images) {
    const double d = recorder.Ms(disk), r = recorder.Ms(ram);
    return d < 0 || r < 0 ? -1.0 : std::max(0.0, d - r) / images;
  };
  Goal("  its flush part vs one flush", flush_part(one, one_ram, 1), recorder.Ms(flush), 1.0, "(fsync of a new file)");
  Goal("  four at a time: flush part vs one flush", flush_part(four, four_ram, kTogether), recorder.Ms(flush), 0.99,
       "(fsync of a new file)");
  std::printf("%-44s %8.2f ms vs %8.2f ms (blocked in the flushes, one image at a time; four at a time %.2f ms)\n",
              "  time blocked, which load does not inflate", recorder.Counter(one, "blocked_ms"),
              recorder.Counter(flush, "blocked_ms"), recorder.Counter(four, "blocked_ms"));
  if (double shared = recorder.Counter(four, "folder_flushes"); shared >= 0)
    std::printf("%-44s %8.2f per image (goal < 1; one image at a time: %.2f) %s\n", "  four at a time: folder flushes",
                shared, recorder.Counter(one, "folder_flushes"), shared < 1 ? "MET" : "MISSED");
  if (double bh = recorder.Ms("BM_BlurHash_4x3"); bh >= 0)
    std::printf("%-44s %8.2f ms (goal < 5 ms) %s\n", "BlurHash 4 x 3 of 1024 x 1024", bh, bh < 5 ? "MET" : "MISSED");
  return 0;
}
