// Manager: the job queue. Holds every job since start-up in one ordered list, starts
// jobs on a worker thread as the global and per-model limits allow, runs each job on a
// thread of its own through the processor, and reports every change as an event.
//
// Events: "queue_update" (the last 50 jobs, in list order) after every change;
// "generation_complete" / "analysis_complete" when a job completes with a result;
// "generation_failed" when a job fails. They are emitted in the order the changes
// happen, so the page's copy always ends on the latest state. A running job's progress
// changes go out as "queue:progress" {"job_id", "progress"} instead, at most
// kProgressPerSecond a second per job (a change that comes sooner waits, replaced by any
// later one, so the newest state goes out); none follows the job's end.
//
// Removing a started job cancels its context: the processor's model requests observe
// it and stop, and the job ends "cancelled" whatever the processor returns afterwards.
//
// Thread-safe. Stop (and destroying the manager) ends the worker and every running
// job's context and waits for their threads. The worker sleeps until a job is added,
// a job finishes or the context ends, so an idle queue writes nothing to the log.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "generation/progress.h"
#include "queue/job.h"
#include "queue/progress_throttle.h"

namespace brishka::queue {

// Does the work of one job. `ctx` ends when the job is removed or the application ends.
// Answers the result, nullopt for none, or the failure.
using Processor = std::function<Result<std::optional<JobResult>>(core::Context ctx, const Job& job)>;
using Emitter = std::function<void(const std::string& name, const nlohmann::json& data)>;

class Manager {
 public:
  static constexpr std::size_t kUpdateJobs = 50;
  static constexpr int kProgressPerSecond = 10;

  Manager(core::Context ctx, Processor processor, Emitter emit);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Adds a pending job and returns its id.
  std::string AddJob(const GenerationParams& params, JobType type);
  // Adds the jobs one after another as AddJob does, with one "queue_update" for all of
  // them; answers their ids in the same order.
  std::vector<std::string> AddJobs(const std::vector<GenerationParams>& params, JobType type);
  // Cancels an outstanding job or dismisses a failed one; an unknown id does nothing.
  void RemoveJob(const std::string& id);
  // A global limit of 0 or less means 1; per-model limits of 0 or less mean none.
  void SetParallelism(int max_parallel, std::map<std::string, int> model_parallelism);
  void SetOptimization(bool on);
  // Starts the worker thread; call once.
  void StartWorker();
  // Cancels the running jobs and waits for them and the worker to end; nothing starts
  // afterwards. Call before anything the processor uses goes away. Idempotent.
  void Stop();

  void EmitQueueUpdate();
  std::vector<Job> GetQueue() const;
  int GetJobCount() const;
  // Jobs started and not yet ended (running or translating).
  int GetRunningCount() const;
  bool HasOutstandingJobs() const;

  // For the processor: changes a started job's status and, when given, its generation
  // prompt, then emits "queue_update". Does nothing to a job that is no longer started
  // (removed meanwhile), and answers whether it changed the job.
  bool UpdateStartedJob(const std::string& id, JobStatus status,
                        const std::optional<std::string>& generation_prompt = std::nullopt);
  // For the processor: what the server last told of a started job. Kept on the job and
  // sent as "queue:progress" when it differs from what the job carries; nothing for a
  // job that is no longer started.
  void ReportProgress(const std::string& id, const generation::Progress& progress)
      EXCLUDES(mu_);

  // Saved jobs: "queue.json" in the "brishka" folder of the user's configuration folder.
  // SaveOutstanding writes every outstanding job as a pending one (nothing, and no file,
  // when none is outstanding); LoadSaved appends the saved jobs as pending (skipping,
  // with a logged error, any it cannot read, such as one of an unknown type) and removes
  // the file; ClearSaved removes it. Used to keep a queue across a restart.
  Result<> SaveOutstanding();
  Result<int> LoadSaved();
  Result<> ClearSaved();
  // Cancels every outstanding job (the application is about to end).
  void CancelOutstanding();

  static Result<std::filesystem::path> SavedQueuePath();

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;

  void workerLoop();
  void runJob(EntryPtr entry);
  std::size_t findInsertionIndex(const std::string& model) const REQUIRES(mu_);
  EntryPtr nextStartable() REQUIRES(mu_);
  void finish(const EntryPtr& entry, const Result<std::optional<JobResult>>* outcome,
              const std::string& panic) EXCLUDES(mu_);
  void emitUpdateLocked() REQUIRES(mu_);
  void setStatus(Entry& entry, JobStatus status) REQUIRES(mu_);
  EntryPtr findLocked(const std::string& id) const REQUIRES(mu_);

  core::Context ctx_;
  Processor processor_;
  Emitter emit_;

  // Also guards the fields of every Entry (each job's status, times, error, context).
  mutable core::Mutex mu_;
  core::CondVar wake_;
  std::vector<EntryPtr> jobs_ GUARDED_BY(mu_);
  // The list only grows, so these keep the work per change independent of its length.
  std::unordered_map<std::string, EntryPtr> byID_ GUARDED_BY(mu_);
  std::size_t firstPending_ GUARDED_BY(mu_) = 0;  // no pending job before it
  int outstanding_ GUARDED_BY(mu_) = 0;           // pending, running, translating
  bool signal_ GUARDED_BY(mu_) = false;           // a job was added
  bool done_ GUARDED_BY(mu_) = false;             // a job finished
  bool optimize_ GUARDED_BY(mu_) = false;
  int maxParallel_ GUARDED_BY(mu_) = 1;
  std::map<std::string, int> modelParallelism_ GUARDED_BY(mu_);
  int runningCount_ GUARDED_BY(mu_) = 0;
  std::map<std::string, int> modelRunning_ GUARDED_BY(mu_);
  std::vector<std::pair<EntryPtr, std::jthread>> jobThreads_ GUARDED_BY(mu_);

  // Sends the progress events; before the threads below, so it outlives their reports.
  ProgressThrottle progress_;
  std::jthread contextWatcher_;  // wakes the worker when ctx_ ends
  std::jthread worker_;
};

}  // namespace brishka::queue
