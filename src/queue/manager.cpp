/*
 * Runs queued jobs on threads of their own and reports what happens to them as events. AddJobs
 * puts entries into one ordered list and sets signal_; workerLoop, woken through wake_, takes the
 * first startable entry and gives it a thread in runJob, which calls the processor without the
 * lock and hands the answer to finish. finish settles the job, frees its slot and sets done_,
 * which sends the worker round again. mu_ guards the list, the counts and the entries' fields.
 * Jobs may be added or loaded before StartWorker, since signal_ stays set until the worker looks.
 */
#include "queue/manager.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/try.h"
#include "core/uuid.h"
#include "core/event_names.h"

namespace brishka::queue {
namespace {

using namespace std::chrono_literals;

core::TimePoint Now() { return std::chrono::system_clock::now(); }

}  // namespace

// Shared by jobs_, byID_ and the job's thread, so an entry stays at its address while others are
// inserted before it.
struct Manager::Entry {
  Job job;
  bool counted = false;  // holds a slot in runningCount_/modelRunning_
  // Atomic because runJob sets it without mu_, which the worker holds when it reads it.
  std::atomic<bool> thread_done{false};
};

Manager::Manager(core::Context ctx, Processor processor, Emitter emit)
    : ctx_(core::Context::WithCancel(ctx)),
      processor_(std::move(processor)),
      emit_(std::move(emit)),
      progress_(std::chrono::milliseconds(1000 / kProgressPerSecond),
                [this](const nlohmann::json& payload) {
                  // emit_ is declared before progress_, so it is already built here. The interval
                  // above is 1000 / 10 = 100 ms.
                  emit_(core::events::kQueueProgress, payload);
                }) {}

Manager::~Manager() { Stop(); }

// The context must end first, as the joins wait for threads that leave on its end. The worker is
// joined before jobThreads_ is taken, so no thread can be added afterwards. A second call finds
// nothing to join.
void Manager::Stop() {
  ctx_.Cancel();  // our own child of the application context: ends the worker and the jobs
  if (contextWatcher_.joinable()) contextWatcher_.join();
  if (worker_.joinable()) worker_.join();
  decltype(jobThreads_) threads;
  {
    core::MutexLock lock(mu_);
    // Moved out under the lock but joined outside it: a job's thread needs mu_ in finish, so
    // joining it here would deadlock.
    threads.swap(jobThreads_);
  }
  threads.clear();  // joins
}

std::string Manager::AddJob(const GenerationParams& params, JobType type) {
  return AddJobs({params}, type).front();
}

// One hold of mu_ covers the batch, so the worker sees all of its jobs or none.
std::vector<std::string> Manager::AddJobs(const std::vector<GenerationParams>& params, JobType type) {
  core::MutexLock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(params.size());
  for (const auto& p : params) {
    auto entry = std::make_shared<Entry>();
    entry->job.ID = core::NewUUID();
    entry->job.Type = type;
    entry->job.Params = p;
    entry->job.CreatedAt = Now();
    entry->job.Status = JobStatus::kPending;
    // Counted by hand: a new job is already kPending by default, so setStatus would see no change
    // and add 0.
    ++outstanding_;
    std::size_t at = std::min(optimize_ ? findInsertionIndex(p.Model) : jobs_.size(), jobs_.size());
    jobs_.insert(jobs_.begin() + static_cast<std::ptrdiff_t>(at), entry);
    // Keeps the rule that no pending job lies before firstPending_; nextStartable would pass over
    // one that did.
    firstPending_ = std::min(firstPending_, at);
    byID_.emplace(entry->job.ID, entry);
    const std::string& id = ids.emplace_back(entry->job.ID);
    spdlog::info("Queue: Added job {} of type {}. Total jobs: {}", id, entry->job.Type, jobs_.size());
    // One flag serves several jobs, as the worker goes on starting jobs until none is startable.
    if (signal_) {
      spdlog::info("Queue: Worker already has signal for job {}", id);
    } else {
      signal_ = true;
      wake_.NotifyAll();
      spdlog::info("Queue: Signaled worker for job {}", id);
    }
  }
  // One snapshot for the whole batch: it holds every job just added.
  emitUpdateLocked();
  return ids;
}

// Searches from the end back to firstPending_. With A1, B1, A2, B2 pending at 0 to 3, a new job of
// B's model matches B2 and gets 4.
std::size_t Manager::findInsertionIndex(const std::string& model) const {
  // Behind the last pending job of the same model, so a loaded model keeps working.
  for (std::size_t i = jobs_.size(); i-- > firstPending_;) {
    const Job& j = jobs_[i]->job;
    if (j.Status == JobStatus::kPending && j.Params.Model == model) return i + 1;
  }
  // The model runs right now: make this the next job to start. Only started jobs can
  // be running, and each of them has its thread.
  bool running = std::any_of(jobThreads_.begin(), jobThreads_.end(), [&](const auto& t) {
    // A job that is translating does not count as running its model here.
    return t.first->job.Status == JobStatus::kRunning && t.first->job.Params.Model == model;
  });
  if (running) {
    for (std::size_t i = firstPending_; i < jobs_.size(); ++i)
      if (jobs_[i]->job.Status == JobStatus::kPending) return i;
  }
  return jobs_.size();
}

// Adds the difference between the new and the old status, so the old one must be read first.
// Running to completed gives 0 - 1 = -1; cancelled to cancelled gives 0, so a job that ends twice
// is not counted twice.
void Manager::setStatus(Entry& entry, JobStatus status) {
  outstanding_ += (IsOutstanding(status) ? 1 : 0) - (IsOutstanding(entry.job.Status) ? 1 : 0);
  entry.job.Status = status;
}

Manager::EntryPtr Manager::findLocked(const std::string& id) const {
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

// A started job is only told to stop; finish gives back its slot and sets EndedAt once the
// processor returns. A completed or cancelled job keeps its status, but an update still goes out.
void Manager::RemoveJob(const std::string& id) {
  core::MutexLock lock(mu_);
  auto entry = findLocked(id);
  if (!entry) return;
  Job& job = entry->job;
  if (job.Status == JobStatus::kRunning || job.Status == JobStatus::kTranslating) {
    if (job.ctx) job.ctx->Cancel();
    // Set at once, so that finish recognises a removed job and UpdateStartedJob refuses to put it
    // back to running.
    setStatus(*entry, JobStatus::kCancelled);
    job.Error = "Cancelled";
  } else if (job.Status == JobStatus::kPending || job.Status == JobStatus::kFailed) {
    setStatus(*entry, JobStatus::kCancelled);
    // A removed pending job never reaches finish, which drops the image of a job that ran.
    job.Params.ImageBase64.clear();
  }
  emitUpdateLocked();
}

// A lower limit stops nothing that runs; the worker compares its counts with it before it starts
// another job.
void Manager::SetParallelism(int max_parallel, std::map<std::string, int> model_parallelism) {
  core::MutexLock lock(mu_);
  maxParallel_ = max_parallel <= 0 ? 1 : max_parallel;
  modelParallelism_ = std::move(model_parallelism);
  spdlog::info("Queue: Updated parallelism: max={}", maxParallel_);
}

void Manager::SetOptimization(bool on) {
  core::MutexLock lock(mu_);
  optimize_ = on;
}

void Manager::StartWorker() {
  // The worker sleeps until something happens, and the end of the context is one of
  // those things: this thread sleeps on the context and passes its end on. Taking the
  // lock first means the worker is either waiting or has not yet looked at the
  // context, so the wake-up is never lost.
  contextWatcher_ = std::jthread([this] {
    // A wait that runs out after 24 hours just begins again.
    while (!ctx_.WaitFor(std::chrono::hours(24))) {
    }
    { core::MutexLock lock(mu_); }
    wake_.NotifyAll();
  });
  worker_ = std::jthread([this] { workerLoop(); });
}

// A job whose model is full is passed over, not waited for: with a limit of 3 and V1 to V3
// running, V4 and V5 are skipped and a later job of another model is returned.
Manager::EntryPtr Manager::nextStartable() {
  while (firstPending_ < jobs_.size() && jobs_[firstPending_]->job.Status != JobStatus::kPending)
    ++firstPending_;
  for (std::size_t i = firstPending_; i < jobs_.size(); ++i) {
    const Job& j = jobs_[i]->job;
    if (j.Status != JobStatus::kPending) continue;
    spdlog::info("Queue: Checking pending job {} (ID: {}, Model: {})", i, j.ID, j.Params.Model);
    auto limit = modelParallelism_.find(j.Params.Model);
    // The limit is tested first, so modelRunning_ is looked up, and given a zero entry if it has
    // none, just for a model with a limit.
    if (limit == modelParallelism_.end() || limit->second <= 0 ||
        modelRunning_[j.Params.Model] < limit->second)
      return jobs_[i];
  }
  return nullptr;
}

// Holds mu_ except while it sleeps in Wait. One pass starts at most one job: with a limit of 4 and
// four startable jobs it takes four passes, and in the fifth 4 < 4 is false and it waits for a job
// to end.
void Manager::workerLoop() {
  core::MutexLock lock(mu_);
  while (!ctx_.Done()) {
    spdlog::info("Queue: Worker loop tick. Running: {}/{}, Jobs: {}", runningCount_, maxParallel_, jobs_.size());
    // Threads of finished jobs have ended or are about to; join and forget them.
    std::erase_if(jobThreads_, [](auto& t) { return t.first->thread_done.load(); });

    if (runningCount_ < maxParallel_) {
      if (auto entry = nextStartable()) {
        Job& job = entry->job;
        setStatus(*entry, JobStatus::kRunning);
        job.StartedAt = Now();
        // Empty, not nullopt: ReportProgress drops reports for a job without a Progress.
        job.Progress = generation::Progress{};
        // A child of ctx_, so RemoveJob can end this job alone while Stop ends it with the rest.
        job.ctx = core::Context::WithCancel(ctx_);
        entry->counted = true;
        ++runningCount_;
        ++modelRunning_[job.Params.Model];
        // The new thread first waits for mu_, which the worker still holds, so the entry is in
        // jobThreads_ before the job begins.
        jobThreads_.emplace_back(entry, std::jthread([this, entry] { runJob(entry); }));
        continue;
      }
      spdlog::info("Queue: Worker waiting for signal...");
      while (!signal_ && !done_ && !ctx_.Done()) wake_.Wait(mu_);
      if (signal_) spdlog::info("Queue: Worker received signal");
      // Both flags are cleared whichever one woke the worker, since the next pass looks at the
      // limits and the pending jobs anyway.
      signal_ = false;
      done_ = false;
    } else {
      spdlog::info("Queue: Worker paused. Max parallel reached ({}/{})", runningCount_, maxParallel_);
      // A wake-up for a new job stays set meanwhile.
      while (!done_ && !ctx_.Done()) wake_.Wait(mu_);
      done_ = false;
    }
  }
}

// The processor gets a copy made under mu_, so it can work for long without the lock and call
// UpdateStartedJob and ReportProgress, which take it.
void Manager::runJob(EntryPtr entry) {
  Job snapshot;
  {
    core::MutexLock lock(mu_);
    snapshot = entry->job;
    spdlog::info("Queue: Worker starting job {}", snapshot.ID);
    emitUpdateLocked();
  }
  try {
    // The worker set ctx before it made this thread. A job removed in between still gets here,
    // with its context already ended.
    auto outcome = processor_(*snapshot.ctx, snapshot);
    finish(entry, &outcome, {});
  } catch (const std::exception& e) {
    // An exception that left the thread would end the whole program.
    spdlog::error("Queue: Panic in runJob {}: {}", snapshot.ID, e.what());
    finish(entry, nullptr, e.what());
  } catch (...) {
    spdlog::error("Queue: Panic in runJob {}: {}", snapshot.ID, "unknown exception");
    finish(entry, nullptr, "unknown exception");
  }
  // Set last, when this thread no longer needs mu_: the worker joins finished threads while
  // holding it.
  entry->thread_done = true;
}

// A null outcome means that the processor threw, and panic holds the text. An exception counts
// before a removal, and a removal before whatever the processor answered.
void Manager::finish(const EntryPtr& entry, const Result<std::optional<JobResult>>* outcome,
                     const std::string& panic) {
  core::MutexLock lock(mu_);
  Job& job = entry->job;
  job.EndedAt = Now();
  if (job.ctx) job.ctx->Cancel();  // releases it
  job.ctx.reset();
  job.Params.ImageBase64.clear();  // a finished job never needs its image again
  job.Progress.reset();
  progress_.Forget(job.ID);  // no held report may follow the end below
  bool removed = job.Status == JobStatus::kCancelled;
  if (!outcome) {
    setStatus(*entry, JobStatus::kFailed);
    job.Error = "internal panic: " + panic;
  } else if (removed) {
    // Removed while it ran: its work was stopped, whatever the processor answered.
    job.Error = "Cancelled";
  } else if (*outcome) {
    setStatus(*entry, JobStatus::kCompleted);
  } else if (outcome->error().Cause() == nullptr && IsCanceled(outcome->error())) {
    // Just a bare cancellation ends up here. One wrapped as "request: context canceled" has a
    // cause and counts as a failure.
    setStatus(*entry, JobStatus::kCancelled);
    job.Error = "Cancelled";
  } else {
    setStatus(*entry, JobStatus::kFailed);
    job.Error = outcome->error().Text();
  }
  if (entry->counted) {
    entry->counted = false;
    --runningCount_;
    // With two jobs of a model, the first to end leaves 1 and the second reaches 0 and erases the
    // entry.
    if (--modelRunning_[job.Params.Model] <= 0) modelRunning_.erase(job.Params.Model);
  }
  done_ = true;
  wake_.NotifyAll();
  // Sent before the result event and under the same lock, so the page learns the final status
  // first.
  emitUpdateLocked();
  if (!outcome) return;  // no other event follows an unexpected failure
  // The pointer leads to a Result, that to an optional, that to the JobResult. A job completed
  // with nullopt sends no result event.
  if (job.Status == JobStatus::kCompleted && **outcome) {
    const JobResult& r = ***outcome;
    if (r.Type == JobType::kAnalyze)
      emit_(core::events::kAnalysisComplete, {{"prompt", r.AnalyzeResponse}, {"history_id", r.HistoryID}});
    else if (r.Type == JobType::kGenerate)
      emit_(core::events::kGenerationComplete, r.GenerateResponse);
  } else if (job.Status == JobStatus::kFailed) {
    emit_(core::events::kGenerationFailed, {{"id", job.ID}, {"error", job.Error}});
  }
}

bool Manager::UpdateStartedJob(const std::string& id, JobStatus status,
                               const std::optional<std::string>& generation_prompt) {
  core::MutexLock lock(mu_);
  auto entry = findLocked(id);
  if (!entry) return false;
  Job& job = entry->job;
  // Check and change share one hold of mu_, so a late kRunning cannot undo a removal.
  if (job.Status != JobStatus::kRunning && job.Status != JobStatus::kTranslating) return false;
  setStatus(*entry, status);
  if (generation_prompt) job.Params.GenerationPrompt = *generation_prompt;
  emitUpdateLocked();
  return true;
}

void Manager::ReportProgress(const std::string& id, const generation::Progress& progress) {
  core::MutexLock lock(mu_);
  auto entry = findLocked(id);
  if (!entry) return;
  Job& job = entry->job;
  if (!job.Progress || job.Progress == progress) return;
  // A removed job keeps its Progress until finish, so the status must be checked too.
  if (job.Status != JobStatus::kRunning && job.Status != JobStatus::kTranslating) return;
  job.Progress = progress;
  // Posted under mu_, as Forget is called in finish, so no report can slip in behind a job's end.
  progress_.Post(id, {{"job_id", id}, {"progress", progress}});
}

void Manager::EmitQueueUpdate() {
  core::MutexLock lock(mu_);
  emitUpdateLocked();
}

void Manager::emitUpdateLocked() {
  // Emitting never waits for the page, so it happens under the lock: updates then
  // reach the page in the order of the changes.
  nlohmann::json payload = nlohmann::json::array();
  // With 70 jobs this is 20, and 20 to 69 go out. The comparison keeps the unsigned subtraction
  // from wrapping.
  std::size_t from = jobs_.size() > kUpdateJobs ? jobs_.size() - kUpdateJobs : 0;
  for (std::size_t i = from; i < jobs_.size(); ++i) payload.push_back(jobs_[i]->job);
  emit_(core::events::kQueueUpdate, payload);
}

std::vector<Job> Manager::GetQueue() const {
  core::MutexLock lock(mu_);
  std::vector<Job> out;
  out.reserve(jobs_.size());
  for (const auto& e : jobs_) {
    out.push_back(e->job);
    // Callers get no handle that could end the job.
    out.back().ctx.reset();
  }
  return out;
}

int Manager::GetJobCount() const {
  core::MutexLock lock(mu_);
  return outstanding_;
}

int Manager::GetRunningCount() const {
  core::MutexLock lock(mu_);
  return runningCount_;
}

bool Manager::HasOutstandingJobs() const { return GetJobCount() > 0; }

// SaveOutstanding must come first if the jobs are to be kept, as none is outstanding after this.
void Manager::CancelOutstanding() {
  core::MutexLock lock(mu_);
  for (auto& e : jobs_) {
    if (!IsOutstanding(e->job.Status)) continue;
    if (e->job.ctx) e->job.ctx->Cancel();
    setStatus(*e, JobStatus::kCancelled);
  }
  emitUpdateLocked();
}

Result<std::filesystem::path> Manager::SavedQueuePath() {
  BRK_TRY_ASSIGN(auto dir, core::UserConfigDir());
  return dir / "brishka" / "queue.json";
}

Result<> Manager::SaveOutstanding() {
  auto path = SavedQueuePath();
  if (!path) return FailWrap("failed to save queue", path.error());
  nlohmann::json saved = nlohmann::json::array();
  {
    core::MutexLock lock(mu_);
    for (const auto& e : jobs_) {
      if (!IsOutstanding(e->job.Status)) continue;
      // A copy is changed, so the queue's own job keeps its status and start time.
      Job job = e->job;
      job.Status = JobStatus::kPending;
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

// Reads and parses without mu_ and takes it just to add the jobs. A missing file counts as 0 jobs;
// text that is no array fails and leaves the file in place.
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
  for (const auto& item : *parsed) {
    auto entry = std::make_shared<Entry>();
    try {
      entry->job = item.get<Job>();
    } catch (const std::exception& e) {
      // A job this program cannot run (an edited file, a newer program's job type)
      // must not keep the others from loading.
      spdlog::error("Queue: Skipped a saved job: {}", e.what());
      continue;
    }
    entry->job.Status = JobStatus::kPending;
    if (entry->job.ID.empty()) entry->job.ID = core::NewUUID();
    loaded.push_back(std::move(entry));
  }
  {
    core::MutexLock lock(mu_);
    for (const auto& e : loaded) {
      if (!byID_.emplace(e->job.ID, e).second) {  // an edited file may repeat an id
        // The first holder keeps the id, be it from the file or already in the queue.
        e->job.ID = core::NewUUID();
        byID_.emplace(e->job.ID, e);
      }
    }
    // Appending leaves firstPending_ valid as it is.
    jobs_.insert(jobs_.end(), loaded.begin(), loaded.end());
    outstanding_ += static_cast<int>(loaded.size());
    signal_ = true;
    wake_.NotifyAll();
    emitUpdateLocked();
  }
  std::filesystem::remove(*path);
  return static_cast<int>(loaded.size());
}

Result<> Manager::ClearSaved() {
  BRK_TRY_ASSIGN(auto path, SavedQueuePath());
  std::error_code ec;
  // A file that does not exist is no error: remove then leaves ec clear.
  std::filesystem::remove(path, ec);
  if (ec) return FailWrap("failed to remove the saved queue", Error(ec.message()));
  return {};
}

}  // namespace brishka::queue
