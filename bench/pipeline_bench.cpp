// The generation pipeline's own cost against a fake Ollama that answers at once with the
// same 1024x1024 PNG, from AddJob to "generation_complete", beside the reference:
// decoding that PNG once. Jobs one at a time give the cost per image (everything but the
// fake's answer: HTTP, JSON, base64, checks, file, BlurHash, database, queue, events,
// log lines); 200 jobs with limit 4 give the throughput. Saving the file is split into
// its CPU part (the process's CPU time while the save runs, which with one job at a
// time is the save's own, on whatever thread) and its flush part (the time the saving
// thread is blocked, waiting for the disk: blocked_time.h), the latter also beside one
// flush of a new file of the image's size; with limit 4 the saves that end together
// share their folder's flushes. Also AddJob with its event on a list of 10,000 finished jobs, and
// queuing a batch of 1,000 combinations. Logging is the application's own (file and
// standard error, here sent to /dev/null).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <vips/vips8>
#include <unistd.h>

#include "backend/service.h"
#include "blocked_time.h"
#include "core/allocator.h"
#include "core/base64.h"
#include "core/files.h"
#include "core/json.h"
#include "database/database.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "imaging/codec.h"
#include "imaging/manager.h"
#include "ports/adapters.h"
#include "shell/logger.h"
#include "queue/manager.h"
#include "support/temp_home.h"
#include "variables/variables.h"
#include "config/image_folder.h"

using namespace brishka;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::int64_t ProcessCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One flush of a new file holding `bytes` in `dir` (the time blocked in fsync), the
// median of a few: the least a save must wait for to know its bytes are on disk.
double FlushMs(const std::filesystem::path& dir, const std::string& bytes) {
  std::vector<double> ms;
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 9; ++i) {
    const auto file = dir / fmt::format("flush-reference-{}.png", i);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
      bench::BlockedTimer timer;
      fsync(fd);
      ms.push_back(timer.Ms());
    }
    close(fd);
    std::filesystem::remove(file);
  }
  return Median(ms);
}

// Times the model calls of the wrapped port.
class TimedOllama final : public ports::OllamaClient {
 public:
  explicit TimedOllama(std::shared_ptr<const ports::OllamaClient> inner) : inner_(std::move(inner)) {}
  Result<ports::ImageResult> GenerateImage(const core::Context& ctx, const ports::ImageRequest& r,
                                           const ports::ProgressCallback& p) const override {
    auto start = Clock::now();
    auto out = inner_->GenerateImage(ctx, r, p);
    modelNs += (Clock::now() - start).count();
    return out;
  }
  Result<std::string> AnalyzeImage(const core::Context& c, const std::string& i,
                                   const std::string& m, const std::string& s) const override {
    return inner_->AnalyzeImage(c, i, m, s);
  }
  Result<std::string> TranslatePrompt(const core::Context& c, const std::string& t,
                                      const std::string& m) const override {
    return inner_->TranslatePrompt(c, t, m);
  }
  mutable std::atomic<std::int64_t> modelNs{0};

 private:
  std::shared_ptr<const ports::OllamaClient> inner_;
};

// Times the file writing of the wrapped port.
class TimedImages final : public ports::ImageManager {
 public:
  explicit TimedImages(std::shared_ptr<ports::ImageManager> inner) : inner_(std::move(inner)) {}
  Result<ports::SavedImage> SaveImageBytes(std::span<const std::uint8_t> data, std::string_view prompt,
                                           std::string_view model, std::string_view format,
                                           const std::vector<std::string>& tags, bool sign,
                                           std::string_view negative_prompt = {},
                                           std::string_view settings_text = {}) override {
    auto start = Clock::now();
    auto cpu = ProcessCpuNs();
    bench::BlockedTimer blocked;
    auto out = inner_->SaveImageBytes(data, prompt, model, format, tags, sign, negative_prompt,
                                      settings_text);
    saveBlockedNs += static_cast<std::int64_t>(blocked.Ms() * 1e6);
    saveCpuNs += ProcessCpuNs() - cpu;
    saveNs += (Clock::now() - start).count();
    return out;
  }
  Result<ports::SavedImage> SaveImage(std::string_view b, std::string_view p, std::string_view m,
                                      std::string_view f, const std::vector<std::string>& t,
                                      bool s) override {
    return inner_->SaveImage(b, p, m, f, t, s);
  }
  Result<> DeleteImage(const std::string& path) override { return inner_->DeleteImage(path); }
  Result<std::string> GetImageDir() const override { return inner_->GetImageDir(); }
  std::atomic<std::int64_t> saveNs{0};
  std::atomic<std::int64_t> saveCpuNs{0};  // meaningful with one job at a time
  std::atomic<std::int64_t> saveBlockedNs{0};

 private:
  std::shared_ptr<ports::ImageManager> inner_;
};

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  void Add() {
    std::lock_guard l(mu);
    ++done;
    cv.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done >= n; });
  }
};

// The application serialises every event for the page; so does the benchmark.
std::atomic<std::size_t> serialisedBytes{0};
void Serialise(const nlohmann::json& data) { serialisedBytes += core::Dump(data).size(); }

queue::GenerationParams Params(int i) {
  queue::GenerationParams p;
  p.UserPrompt = p.GenerationPrompt = fmt::format("bench prompt {}", i);
  p.Model = "x/z-image-turbo:latest";
  p.Width = p.Height = 1024;
  p.NumInferenceSteps = 9;
  p.Seed = i;
  return p;
}

struct Pipeline {
  backend::Service& service;
  TimedOllama& ollama;
  TimedImages& images;
  core::Context ctx;

  // Runs `jobs` generations with the given limit; answers the wall time.
  double Run(int jobs, int limit, int firstSeed) {
    Waiter waiter;
    std::atomic<int> failed{0};
    queue::Manager q(
        ctx,
        [&](core::Context jobCtx, const queue::Job& job) -> Result<std::optional<queue::JobResult>> {
          auto r = service.GenerateImage(jobCtx, job.Params);
          if (!r) return std::unexpected(r.error());
          queue::JobResult out;
          out.Type = queue::JobType::kGenerate;
          out.GenerateResponse = *r;
          return out;
        },
        [&](const std::string& name, const nlohmann::json& data) {
          Serialise(data);
          if (name == "generation_complete") waiter.Add();
          if (name == "generation_failed") {
            ++failed;
            waiter.Add();
          }
        });
    q.SetParallelism(limit, {});
    q.StartWorker();
    auto start = Clock::now();
    for (int i = 0; i < jobs; ++i) q.AddJob(Params(firstSeed + i), queue::JobType::kGenerate);
    waiter.WaitFor(jobs);
    if (failed) fmt::print("pipeline: {} jobs FAILED\n", failed.load());
    return Ms(Clock::now() - start);
  }
};

// A processor that finishes at once, except for the job "hold", which waits until the
// application context ends: with limit 1 it keeps every later job pending.
Result<std::optional<queue::JobResult>> HoldOrFinish(core::Context ctx, const queue::Job& job) {
  if (job.Params.UserPrompt == "hold") ctx.WaitFor(std::chrono::hours(1));
  return std::optional<queue::JobResult>{};
}

// Average cost of AddJob with its event, on a queue whose list already holds `finished`
// finished jobs and one running job, with optimisation on.
double AddJobMs(core::Context ctx, int finished) {
  Waiter done;
  auto jobCtx = core::Context::WithCancel(ctx);
  queue::Manager q(jobCtx, HoldOrFinish, [&](const std::string& name, const nlohmann::json& data) {
    Serialise(data);
    (void)name;
  });
  q.SetParallelism(1, {});
  q.StartWorker();
  std::vector<queue::GenerationParams> quick(static_cast<std::size_t>(finished));
  for (int i = 0; i < finished; ++i) quick[static_cast<std::size_t>(i)] = Params(i);
  if (finished > 0) q.AddJobs(quick, queue::JobType::kGenerate);
  while (q.GetJobCount() > 0) std::this_thread::sleep_for(2ms);
  auto hold = Params(0);
  hold.UserPrompt = "hold";
  q.AddJob(hold, queue::JobType::kGenerate);
  while (q.GetQueue().back().Status != queue::JobStatus::kRunning) std::this_thread::sleep_for(1ms);
  q.SetOptimization(true);
  // Best of three rounds: the machine's other work only ever adds time.
  constexpr int kAdds = 300;
  double ms = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kAdds; ++i) {
      auto p = Params(i);
      p.Model = i % 3 ? "model-a" : "model-b";
      q.AddJob(p, queue::JobType::kGenerate);
    }
    ms = std::min(ms, Ms(Clock::now() - start) / kAdds);
  }
  jobCtx.Cancel();
  return ms;
}

}  // namespace

int main() {
  core::KeepLargeBuffersInHeap();  // as the application does
  testing::TempHome home;
  shell::InitLogging();
  // The log lines still cost their writes, to a file as in the application.
  int saved = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY);
  auto logsOff = [&] { dup2(null, STDERR_FILENO); };
  auto logsOn = [&] { dup2(saved, STDERR_FILENO); };

  const std::string png = fakes::PhotoLikePng(1024, 1024, "bench", 1);
  const std::string body = nlohmann::json{{"model", "x/z-image-turbo:latest"},
                                          {"image", core::Base64Encode(png)},
                                          {"done", true}}
                               .dump();
  fakes::FakeOllama ollama;
  ollama.AddFault("/api/generate", {.kind = fakes::FaultKind::kStatus, .status = 200, .body = body});

  // Reference: one bare libvips decode of the PNG, as in the imaging benchmark (best of
  // 10); our own decoder beside it.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  if (VIPS_INIT("pipeline_bench") != 0) return fmt::print("libvips did not start\n"), 1;
  double decodeMs = 1e9, ourDecodeMs = 1e9;
  for (int i = 0; i < 10; ++i) {
    auto start = Clock::now();
    auto img = vips::VImage::new_from_buffer(png.data(), png.size(), "");
    std::size_t size = 0;
    g_free(img.write_to_memory(&size));
    decodeMs = std::min(decodeMs, Ms(Clock::now() - start));
    start = Clock::now();
    auto ours = imaging::DecodeImage(bytes);
    ourDecodeMs = std::min(ourDecodeMs, Ms(Clock::now() - start));
  }

  config::Config cfg;
  cfg.OllamaURL = ollama.URL();
  cfg.ImageDir = (home.path() / "images").string();
  auto shared = std::make_shared<config::Shared>(cfg);
  auto db = database::Database::Open({.file = home.path() / "bench.db"});
  if (!db) return fmt::print("db: {}\n", db.error().Text()), 1;
  std::shared_ptr<database::Database> database = std::move(*db);
  auto ctx = core::Context::WithCancel(core::Context::Background());
  imaging::Manager imageManager(ctx, std::make_shared<config::ImageFolder>(cfg.ImageDir));
  auto timed = std::make_shared<TimedOllama>(
      std::make_shared<ports::OllamaAdapter>(std::make_shared<ollama::Client>(shared, ctx)));
  auto timedImages =
      std::make_shared<TimedImages>(std::make_shared<ports::ImagingAdapter>(imageManager));
  backend::Service service(ctx, shared, database, timed, nullptr, timedImages);
  Pipeline pipeline{service, *timed, *timedImages, ctx};

  logsOff();
  pipeline.Run(5, 1, 100000);  // warm-up: connections, database pages, libraries
  timed->modelNs = 0;
  timedImages->saveNs = 0;
  timedImages->saveCpuNs = 0;
  timedImages->saveBlockedNs = 0;
  constexpr int kSequential = 40;
  double sequentialMs = pipeline.Run(kSequential, 1, 0);
  double modelMs = timed->modelNs.load() / 1e6 / kSequential;
  double saveMs = timedImages->saveNs.load() / 1e6 / kSequential;
  double saveCpuMs = timedImages->saveCpuNs.load() / 1e6 / kSequential;
  double saveFlushMs = timedImages->saveBlockedNs.load() / 1e6 / kSequential;
  timed->modelNs = 0;
  timedImages->saveBlockedNs = 0;
  const core::FolderSyncCounts beforeParallel = core::SharedFolderSyncCounts();
  constexpr int kParallel = 200;
  double parallelMs = pipeline.Run(kParallel, 4, 1000);
  double parallelModelMs = timed->modelNs.load() / 1e6;
  double parallelFlushMs = timedImages->saveBlockedNs.load() / 1e6 / kParallel;
  double folderFlushes =
      static_cast<double>(core::SharedFolderSyncCounts().flushes - beforeParallel.flushes) / kParallel;
  logsOn();

  double perImageMs = sequentialMs / kSequential;
  double ownMs = perImageMs - modelMs;
  double parseMs = 1e9;  // our part of the model request: reading the JSON answer
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto parsed = core::Parse(body);
    parseMs = std::min(parseMs, Ms(Clock::now() - start));
  }
  fmt::print("pipeline, one job at a time: {:.1f} ms per image = model request {:.1f} ms (the "
             "in-process fake sending {:.1f} MB of JSON, our receiving and parsing it: parse "
             "alone {:.1f} ms) + the pipeline's own {:.1f} ms (saving the file {:.1f} ms, the rest "
             "{:.1f} ms)\n",
             perImageMs, modelMs, body.size() / 1e6, parseMs, ownMs, saveMs, ownMs - saveMs);
  fmt::print("pipeline, {} jobs with limit 4: {:.1f} images/s; share of slot time outside the "
             "model request {:.0f}%\n",
             kParallel, kParallel * 1000.0 / parallelMs,
             100.0 * (1.0 - std::min(1.0, parallelModelMs / (parallelMs * 4))));
  fmt::print("reference: one libvips decode of the 1024x1024 PNG {:.1f} ms (ours {:.1f} ms); goal "
             "for the pipeline's own cost <= {:.1f} ms (1.5x) -> {} (ratio {:.2f})\n",
             decodeMs, ourDecodeMs, 1.5 * decodeMs, ownMs <= 1.5 * decodeMs ? "met" : "NOT met",
             ownMs / decodeMs);
  const double flushMs = FlushMs(home.path() / "images", png);
  fmt::print("saving one image, one job at a time: {:.1f} ms ({:.2f}x the decode); CPU part {:.1f} ms "
             "(ratio {:.2f}, goal <= 0.75 -> {}); flush part {:.1f} ms (ratio {:.2f}; {:.2f} flushes "
             "of {:.1f} ms, goal <= 1 -> {})\n",
             saveMs, saveMs / decodeMs, saveCpuMs, saveCpuMs / decodeMs,
             saveCpuMs <= 0.75 * decodeMs ? "met" : "NOT met", saveFlushMs, saveFlushMs / decodeMs,
             saveFlushMs / flushMs, flushMs, saveFlushMs <= flushMs ? "met" : "NOT met");
  fmt::print("saving with limit 4: flush part {:.1f} ms per image ({:.2f} flushes, goal < 1 -> {}); "
             "{:.2f} folder flushes per image (goal < 1 -> {})\n",
             parallelFlushMs, parallelFlushMs / flushMs, parallelFlushMs < flushMs ? "met" : "NOT met",
             folderFlushes, folderFlushes < 1 ? "met" : "NOT met");

  logsOff();
  double shortMs = AddJobMs(ctx, 0);
  double longMs = AddJobMs(ctx, 10000);
  logsOn();
  fmt::print("AddJob with its event: {:.3f} ms on a short list, {:.3f} ms with 10,000 finished "
             "jobs (ratio {:.2f})\n",
             shortMs, longMs, longMs / shortMs);

  // A batch of 1,000 combinations: expansion, substitution and queuing, as the batch
  // command does it.
  {
    logsOff();
    queue::Manager q(ctx, HoldOrFinish,
                     [](const std::string&, const nlohmann::json& data) { Serialise(data); });
    variables::BatchVars vars;
    for (const char* name : {"a", "b", "c"})
      for (int i = 0; i < 10; ++i) vars[name].push_back(fmt::format("{}{}", name, i));
    queue::GenerationParams base = Params(0);
    base.UserPrompt = base.GenerationPrompt = "a $a$ with $b$ in $c$";
    auto start = Clock::now();
    auto combos = variables::GenerateValueCombinations(vars);
    std::vector<queue::GenerationParams> jobs;
    jobs.reserve(combos.size());
    for (const auto& c : combos) {
      auto& p = jobs.emplace_back(base);
      p.BatchValues = c;
      p.UserPrompt = variables::Substitute(base.UserPrompt, c);
      p.GenerationPrompt = variables::Substitute(base.GenerationPrompt, c);
    }
    q.AddJobs(jobs, queue::JobType::kGenerate);
    double ms = Ms(Clock::now() - start);
    logsOn();
    fmt::print("batch of {} combinations queued in {:.1f} ms (goal < 100 ms)\n", combos.size(), ms);
  }
  ctx.Cancel();
  close(null);
  close(saved);
  return 0;
}
