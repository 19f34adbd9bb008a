#include "queue/manager.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/uuid.h"

namespace brishka::queue {
namespace {

using namespace std::chrono_literals;

core::TimePoint Now() { return std::chrono::system_clock::now(); }

}  // namespace

struct Manager::Entry {
  Job job;
  bool counted = false;  // holds a slot in runningCount_/modelRunning_
  std::atomic<bool> thread_done{false};
};

Manager::Manager(core::Context ctx, Processor processor, Emitter emit)
    : ctx_(core::Context::WithCancel(ctx)), processor_(std::move(processor)), emit_(std::move(emit)) {}

Manager::~Manager() { Stop(); }

void Manager::Stop() {
  ctx_.Cancel();  // our own child of the application context: ends the worker and the jobs
  if (contextWatcher_.joinable()) contextWatcher_.join();
  if (worker_.joinable()) worker_.join();
  decltype(jobThreads_) threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(jobThreads_);
  }
  threads.clear();  // joins
}

std::string Manager::AddJob(const GenerationParams& params, JobType type) {
  return AddJobs({params}, std::move(type)).front();
}

std::vector<std::string> Manager::AddJobs(const std::vector<GenerationParams>& params, JobType type) {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(params.size());
  for (const auto& p : params) {
    auto entry = std::make_shared<Entry>();
    entry->job.ID = core::NewUUID();
    entry->job.Type = type.empty() ? kJobGenerate : type;
    entry->job.Params = p;
    entry->job.CreatedAt = Now();
    setStatus(*entry, kStatusPending);
    std::size_t at = std::min(optimize_ ? findInsertionIndex(p.Model) : jobs_.size(), jobs_.size());
    jobs_.insert(jobs_.begin() + static_cast<std::ptrdiff_t>(at), entry);
    firstPending_ = std::min(firstPending_, at);
    byID_.emplace(entry->job.ID, entry);
    const std::string& id = ids.emplace_back(entry->job.ID);
    spdlog::info("Queue: Added job {} of type {}. Total jobs: {}", id, entry->job.Type, jobs_.size());
    if (signal_) {
      spdlog::info("Queue: Worker already has signal for job {}", id);
    } else {
      signal_ = true;
      wake_.notify_all();
      spdlog::info("Queue: Signaled worker for job {}", id);
    }
  }
  // One snapshot for the whole batch: it holds every job just added.
  emitUpdateLocked();
  return ids;
}

std::size_t Manager::findInsertionIndex(const std::string& model) const {
  // Behind the last pending job of the same model, so a loaded model keeps working.
  for (std::size_t i = jobs_.size(); i-- > firstPending_;) {
    const Job& j = jobs_[i]->job;
    if (j.Status == kStatusPending && j.Params.Model == model) return i + 1;
  }
  // The model runs right now: make this the next job to start. Only started jobs can
  // be running, and each of them has its thread.
  bool running = std::any_of(jobThreads_.begin(), jobThreads_.end(), [&](const auto& t) {
    return t.first->job.Status == kStatusRunning && t.first->job.Params.Model == model;
  });
  if (running) {
    for (std::size_t i = firstPending_; i < jobs_.size(); ++i)
      if (jobs_[i]->job.Status == kStatusPending) return i;
  }
  return jobs_.size();
}

void Manager::setStatus(Entry& entry, const JobStatus& status) {
  outstanding_ += (IsOutstanding(status) ? 1 : 0) - (IsOutstanding(entry.job.Status) ? 1 : 0);
  entry.job.Status = status;
}

Manager::EntryPtr Manager::findLocked(const std::string& id) const {
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

void Manager::RemoveJob(const std::string& id) {
  std::lock_guard lock(mu_);
  auto entry = findLocked(id);
  if (!entry) return;
  Job& job = entry->job;
  if (job.Status == kStatusRunning || job.Status == kStatusTranslating) {
    if (job.ctx) job.ctx->Cancel();
    setStatus(*entry, kStatusCancelled);
    job.Error = "Cancelled";
  } else if (job.Status == kStatusPending || job.Status == kStatusFailed) {
    setStatus(*entry, kStatusCancelled);
    job.Params.ImageBase64.clear();
  }
  emitUpdateLocked();
}

void Manager::SetParallelism(int max_parallel, std::map<std::string, int> model_parallelism) {
  std::lock_guard lock(mu_);
  maxParallel_ = max_parallel <= 0 ? 1 : max_parallel;
  modelParallelism_ = std::move(model_parallelism);
  spdlog::info("Queue: Updated parallelism: max={}", maxParallel_);
}

void Manager::SetOptimization(bool on) {
  std::lock_guard lock(mu_);
  optimize_ = on;
}

void Manager::StartWorker() {
  // The worker sleeps until something happens, and the end of the context is one of
  // those things: this thread sleeps on the context and passes its end on. Taking the
  // lock first means the worker is either waiting or has not yet looked at the
  // context, so the wake-up is never lost.
  contextWatcher_ = std::jthread([this] {
    while (!ctx_.WaitFor(std::chrono::hours(24))) {
    }
    { std::lock_guard lock(mu_); }
    wake_.notify_all();
  });
  worker_ = std::jthread([this] { workerLoop(); });
}

Manager::EntryPtr Manager::nextStartable() {
  while (firstPending_ < jobs_.size() && jobs_[firstPending_]->job.Status != kStatusPending)
    ++firstPending_;
  for (std::size_t i = firstPending_; i < jobs_.size(); ++i) {
    const Job& j = jobs_[i]->job;
    if (j.Status != kStatusPending) continue;
    spdlog::info("Queue: Checking pending job {} (ID: {}, Model: {})", i, j.ID, j.Params.Model);
    auto limit = modelParallelism_.find(j.Params.Model);
    if (limit == modelParallelism_.end() || limit->second <= 0 ||
        modelRunning_[j.Params.Model] < limit->second)
      return jobs_[i];
  }
  return nullptr;
}

void Manager::workerLoop() {
  std::unique_lock lock(mu_);
  while (!ctx_.Done()) {
    spdlog::info("Queue: Worker loop tick. Running: {}/{}, Jobs: {}", runningCount_, maxParallel_, jobs_.size());
    // Threads of finished jobs have ended or are about to; join and forget them.
    std::erase_if(jobThreads_, [](auto& t) { return t.first->thread_done.load(); });

    if (runningCount_ < maxParallel_) {
      if (auto entry = nextStartable()) {
        Job& job = entry->job;
        setStatus(*entry, kStatusRunning);
        job.StartedAt = Now();
        job.ctx = core::Context::WithCancel(ctx_);
        entry->counted = true;
        ++runningCount_;
        ++modelRunning_[job.Params.Model];
        jobThreads_.emplace_back(entry, std::jthread([this, entry] { runJob(entry); }));
        continue;
      }
      spdlog::info("Queue: Worker waiting for signal...");
      wake_.wait(lock, [&] { return signal_ || done_ || ctx_.Done(); });
      if (signal_) spdlog::info("Queue: Worker received signal");
      signal_ = false;
      done_ = false;
    } else {
      spdlog::info("Queue: Worker paused. Max parallel reached ({}/{})", runningCount_, maxParallel_);
      // A wake-up for a new job stays set meanwhile.
      wake_.wait(lock, [&] { return done_ || ctx_.Done(); });
      done_ = false;
    }
  }
}

void Manager::runJob(EntryPtr entry) {
  Job snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot = entry->job;
    spdlog::info("Queue: Worker starting job {}", snapshot.ID);
    emitUpdateLocked();
  }
  try {
    auto outcome = processor_(*snapshot.ctx, snapshot);
    finish(entry, &outcome, {});
  } catch (const std::exception& e) {
    spdlog::error("Queue: Panic in runJob {}: {}", snapshot.ID, e.what());
    finish(entry, nullptr, e.what());
  } catch (...) {
    spdlog::error("Queue: Panic in runJob {}: {}", snapshot.ID, "unknown exception");
    finish(entry, nullptr, "unknown exception");
  }
  entry->thread_done = true;
}

void Manager::finish(const EntryPtr& entry, const Result<std::optional<JobResult>>* outcome,
                     const std::string& panic) {
  std::lock_guard lock(mu_);
  Job& job = entry->job;
  job.EndedAt = Now();
  if (job.ctx) job.ctx->Cancel();  // releases it
  job.ctx.reset();
  job.Params.ImageBase64.clear();  // a finished job never needs its image again
  bool removed = job.Status == kStatusCancelled;
  if (!outcome) {
    setStatus(*entry, kStatusFailed);
    job.Error = "internal panic: " + panic;
  } else if (removed) {
    // Removed while it ran: its work was stopped, whatever the processor answered.
    job.Error = "Cancelled";
  } else if (*outcome) {
    setStatus(*entry, kStatusCompleted);
  } else if (outcome->error().Cause() == nullptr && IsCanceled(outcome->error())) {
    setStatus(*entry, kStatusCancelled);
    job.Error = "Cancelled";
  } else {
    setStatus(*entry, kStatusFailed);
    job.Error = outcome->error().Text();
  }
  if (entry->counted) {
    entry->counted = false;
    --runningCount_;
    if (--modelRunning_[job.Params.Model] <= 0) modelRunning_.erase(job.Params.Model);
  }
  done_ = true;
  wake_.notify_all();
  emitUpdateLocked();
  if (!outcome) return;  // no other event follows an unexpected failure
  if (job.Status == kStatusCompleted && **outcome) {
    const JobResult& r = ***outcome;
    if (r.Type == kJobAnalyze)
      emit_("analysis_complete", {{"prompt", r.AnalyzeResponse}, {"history_id", r.HistoryID}});
    else if (r.Type == kJobGenerate)
      emit_("generation_complete", r.GenerateResponse);
  } else if (job.Status == kStatusFailed) {
    emit_("generation_failed", {{"id", job.ID}, {"error", job.Error}});
  }
}

bool Manager::UpdateStartedJob(const std::string& id, const JobStatus& status,
                               const std::optional<std::string>& generation_prompt) {
  std::lock_guard lock(mu_);
  auto entry = findLocked(id);
  if (!entry) return false;
  Job& job = entry->job;
  if (job.Status != kStatusRunning && job.Status != kStatusTranslating) return false;
  setStatus(*entry, status);
  if (generation_prompt) job.Params.GenerationPrompt = *generation_prompt;
  emitUpdateLocked();
  return true;
}

void Manager::EmitQueueUpdate() {
  std::lock_guard lock(mu_);
  emitUpdateLocked();
}

void Manager::emitUpdateLocked() {
  // Emitting never waits for the page, so it happens under the lock: updates then
  // reach the page in the order of the changes.
  nlohmann::json payload = nlohmann::json::array();
  std::size_t from = jobs_.size() > kUpdateJobs ? jobs_.size() - kUpdateJobs : 0;
  for (std::size_t i = from; i < jobs_.size(); ++i) payload.push_back(jobs_[i]->job);
  emit_("queue_update", payload);
}

std::vector<Job> Manager::GetQueue() const {
  std::lock_guard lock(mu_);
  std::vector<Job> out;
  out.reserve(jobs_.size());
  for (const auto& e : jobs_) {
    out.push_back(e->job);
    out.back().ctx.reset();
  }
  return out;
}

int Manager::GetJobCount() const {
  std::lock_guard lock(mu_);
  return outstanding_;
}

int Manager::GetRunningCount() const {
  std::lock_guard lock(mu_);
  return runningCount_;
}

bool Manager::HasOutstandingJobs() const { return GetJobCount() > 0; }

void Manager::CancelOutstanding() {
  std::lock_guard lock(mu_);
  for (auto& e : jobs_) {
    if (!IsOutstanding(e->job.Status)) continue;
    if (e->job.ctx) e->job.ctx->Cancel();
    setStatus(*e, kStatusCancelled);
  }
  emitUpdateLocked();
}

Result<std::filesystem::path> Manager::SavedQueuePath() {
  auto dir = core::UserConfigDir();
  if (!dir) return Fail(dir.error());
  return *dir / "brishka" / "queue.json";
}

Result<> Manager::SaveOutstanding() {
  auto path = SavedQueuePath();
  if (!path) return FailWrap("failed to save queue", path.error());
  nlohmann::json saved = nlohmann::json::array();
  {
    std::lock_guard lock(mu_);
    for (const auto& e : jobs_) {
      if (!IsOutstanding(e->job.Status)) continue;
      Job job = e->job;
      job.Status = kStatusPending;
      job.StartedAt.reset();
      saved.push_back(JobWithImage(job));
    }
  }
  if (saved.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return FailWrap("failed to save queue", Error(ec.message()));
  if (auto w = core::WriteFileAtomic(*path, core::Dump(saved, 2), 0644); !w)
    return FailWrap("failed to save queue", w.error());
  return {};
}

Result<int> Manager::LoadSaved() {
  auto path = SavedQueuePath();
  if (!path) return FailWrap("failed to load queue", path.error());
  auto text = core::ReadFile(*path);
  if (!text) {
    if (core::IsNotFound(text.error())) return 0;
    return FailWrap("failed to load queue", text.error());
  }
  auto parsed = core::Parse(*text);
  if (!parsed || !parsed->is_array())
    return Fail("failed to load queue: " + path->string() + " is not a list of jobs");
  std::vector<EntryPtr> loaded;
  try {
    for (const auto& item : *parsed) {
      auto entry = std::make_shared<Entry>();
      entry->job = item.get<Job>();
      entry->job.Status = kStatusPending;
      if (entry->job.ID.empty()) entry->job.ID = core::NewUUID();
      if (entry->job.Type.empty()) entry->job.Type = kJobGenerate;
      loaded.push_back(std::move(entry));
    }
  } catch (const std::exception& e) {
    return Fail("failed to load queue: " + std::string(e.what()));
  }
  {
    std::lock_guard lock(mu_);
    for (const auto& e : loaded) {
      if (!byID_.emplace(e->job.ID, e).second) {  // an edited file may repeat an id
        e->job.ID = core::NewUUID();
        byID_.emplace(e->job.ID, e);
      }
    }
    jobs_.insert(jobs_.end(), loaded.begin(), loaded.end());
    outstanding_ += static_cast<int>(loaded.size());
    signal_ = true;
    wake_.notify_all();
    emitUpdateLocked();
  }
  std::filesystem::remove(*path);
  return static_cast<int>(loaded.size());
}

Result<> Manager::ClearSaved() {
  auto path = SavedQueuePath();
  if (!path) return Fail(path.error());
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return FailWrap("failed to remove the saved queue", Error(ec.message()));
  return {};
}

}  // namespace brishka::queue
