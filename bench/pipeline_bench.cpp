// The generation pipeline's own cost: 200 jobs through the queue (limit 4) against a
// fake Ollama that answers at once with the same 1024x1024 PNG, from AddJob to
// "generation_complete". Printed beside the reference: decoding that PNG once. Also the
// cost of AddJob (with its event) on a list of 10,000 finished jobs, and of queuing a
// batch of 1,000 combinations.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <span>

#include "backend/service.h"
#include "core/base64.h"
#include "database/database.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "imaging/codec.h"
#include "imaging/manager.h"
#include "ports/adapters.h"
#include "queue/manager.h"
#include "support/temp_home.h"
#include "variables/variables.h"
#include "config/image_dir.h"

using namespace brishka;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times the model calls of the wrapped port.
class TimedOllama final : public ports::OllamaClient {
 public:
  explicit TimedOllama(std::shared_ptr<const ports::OllamaClient> inner) : inner_(std::move(inner)) {}
  Result<ports::ImageResult> GenerateImage(const core::Context& ctx, const std::string& prompt,
                                           const std::string& model, int w, int h, int steps,
                                           std::int64_t seed) const override {
    auto start = Clock::now();
    auto out = inner_->GenerateImage(ctx, prompt, model, w, h, steps, seed);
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

}  // namespace

int main() {
  testing::TempHome home;
  const std::string png = fakes::PhotoLikePng(1024, 1024, "bench", 1);
  const std::string body = nlohmann::json{{"model", "x/z-image-turbo:latest"},
                                          {"image", core::Base64Encode(png)},
                                          {"done", true}}
                               .dump();
  fakes::FakeOllama ollama;
  ollama.AddFault("/api/generate", {.kind = fakes::FaultKind::kStatus, .status = 200, .body = body});

  // Reference: decoding the PNG once (best of 10).
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  double decodeMs = 1e9;
  for (int i = 0; i < 10; ++i) {
    auto start = Clock::now();
    auto img = imaging::DecodeImage(bytes);
    decodeMs = std::min(decodeMs, Ms(Clock::now() - start));
    if (!img) return fmt::print("decode failed\n"), 1;
  }

  config::Config cfg;
  cfg.OllamaURL = ollama.URL();
  cfg.ImageDir = (home.path() / "images").string();
  config::SetImageDir(cfg.ImageDir);
  auto shared = std::make_shared<config::Shared>(cfg);
  auto db = database::Database::Open({.file = home.path() / "bench.db"});
  if (!db) return fmt::print("db: {}\n", db.error().Text()), 1;
  std::shared_ptr<database::Database> database = std::move(*db);
  auto ctx = core::Context::WithCancel(core::Context::Background());
  imaging::Manager images(ctx);
  auto timed = std::make_shared<TimedOllama>(
      std::make_shared<ports::OllamaAdapter>(std::make_shared<ollama::Client>(shared, ctx)));
  backend::Service service(ctx, shared, database, timed, nullptr,
                           std::make_shared<ports::ImagingAdapter>(images));

  constexpr int kJobs = 200;
  Waiter waiter;
  std::atomic<int> failed{0};
  std::mutex startsMu;
  std::map<std::string, Clock::time_point> added;
  std::vector<double> latencies;
  {
    queue::Manager q(
        ctx,
        [&](core::Context jobCtx, const queue::Job& job) -> Result<std::optional<queue::JobResult>> {
          auto r = service.GenerateImage(jobCtx, job.Params);
          if (!r) return std::unexpected(r.error());
          queue::JobResult out;
          out.Type = queue::kJobGenerate;
          out.GenerateResponse = *r;
          return out;
        },
        [&](const std::string& name, const nlohmann::json&) {
          if (name == "generation_complete") waiter.Add();
          if (name == "generation_failed") {
            ++failed;
            waiter.Add();
          }
        });
    q.SetParallelism(4, {});
    q.StartWorker();
    auto start = Clock::now();
    for (int i = 0; i < kJobs; ++i) {
      queue::GenerationParams p;
      p.UserPrompt = p.GenerationPrompt = fmt::format("bench prompt {}", i);
      p.Model = "x/z-image-turbo:latest";
      p.Width = p.Height = 1024;
      p.Seed = i;
      q.AddJob(p, queue::kJobGenerate);
    }
    waiter.WaitFor(kJobs);
    double totalMs = Ms(Clock::now() - start);
    double modelMs = timed->modelNs.load() / 1e6;
    // Four jobs run at once: the pipeline's own cost per image is the summed time
    // outside the model call spread over the images, as the slots share the machine.
    double perImageMs = totalMs / kJobs;
    double outsideShare = 1.0 - std::min(1.0, modelMs / (totalMs * 4));
    fmt::print("pipeline: {} images in {:.0f} ms = {:.1f} images/s ({} failed)\n", kJobs, totalMs,
               kJobs * 1000.0 / totalMs, failed.load());
    fmt::print("pipeline: wall time per image {:.1f} ms; share of slot time outside the model "
               "call {:.0f}%\n",
               perImageMs, outsideShare * 100);
    fmt::print("reference: decoding the 1024x1024 PNG once {:.1f} ms; goal per image <= {:.1f} "
               "ms (1.5x) -> {}\n",
               decodeMs, 1.5 * decodeMs, perImageMs <= 1.5 * decodeMs ? "met" : "NOT met");
  }

  // AddJob on a long list of finished jobs.
  {
    Waiter w2;
    queue::Manager q(
        ctx, [](core::Context, const queue::Job&) -> Result<std::optional<queue::JobResult>> {
          return std::optional<queue::JobResult>{};
        },
        [&](const std::string& name, const nlohmann::json&) {
          if (name == "queue_update") w2.Add();
        });
    q.SetParallelism(8, {});
    auto timeAdds = [&](int n) {
      auto s = Clock::now();
      for (int i = 0; i < n; ++i) q.AddJob({}, queue::kJobGenerate);
      return Ms(Clock::now() - s) / n;
    };
    double emptyMs = timeAdds(100);
    q.StartWorker();
    for (int i = 0; i < 10000; ++i) q.AddJob({}, queue::kJobGenerate);
    while (q.GetJobCount() > 0) std::this_thread::sleep_for(5ms);
    q.SetParallelism(1, {});
    double longMs = timeAdds(100);
    fmt::print("AddJob with its event: {:.3f} ms on a short list, {:.3f} ms with 10,000 finished "
               "jobs\n",
               emptyMs, longMs);
  }

  // A batch of 1,000 combinations: expansion and queuing.
  {
    queue::Manager q(
        ctx, [](core::Context, const queue::Job&) -> Result<std::optional<queue::JobResult>> {
          return std::optional<queue::JobResult>{};
        },
        [](const std::string&, const nlohmann::json&) {});
    variables::BatchVars vars;
    for (const char* name : {"a", "b", "c"})
      for (int i = 0; i < 10; ++i) vars[name].push_back(fmt::format("{}{}", name, i));
    queue::GenerationParams base;
    base.UserPrompt = base.GenerationPrompt = "a $a$ with $b$ in $c$";
    auto start = Clock::now();
    auto combos = variables::GenerateValueCombinations(vars);
    for (const auto& c : combos) {
      auto p = base;
      p.BatchValues = c;
      p.UserPrompt = variables::Substitute(base.UserPrompt, c);
      p.GenerationPrompt = variables::Substitute(base.GenerationPrompt, c);
      q.AddJob(p, queue::kJobGenerate);
    }
    fmt::print("batch of {} combinations queued in {:.1f} ms (goal < 100 ms)\n", combos.size(),
               Ms(Clock::now() - start));
  }
  ctx.Cancel();
  return 0;
}
