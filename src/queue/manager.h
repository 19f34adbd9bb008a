// Manager: the job queue. Holds every job since start-up in one ordered list, starts
// jobs on a worker thread as the global and per-model limits allow, runs each job on a
// thread of its own through the processor, and reports every change as an event.
//
// Events: "queue_update" (the last 50 jobs, in list order) after every change;
// "generation_complete" / "analysis_complete" when a job completes with a result;
// "generation_failed" when a job fails. They are emitted in the order the changes
// happen, so the page's copy always ends on the latest state.
//
// Removing a started job cancels its context: the processor's model requests observe
// it and stop, and the job ends "cancelled" whatever the processor returns afterwards.
//
// Thread-safe. Stop (and destroying the manager) ends the worker and every running
// job's context and waits for their threads. The worker sleeps until a job is added,
// a job finishes or the context ends, so an idle queue writes nothing to the log.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "queue/job.h"

namespace brishka::queue {

// Does the work of one job. `ctx` ends when the job is removed or the application ends.
// Answers the result, nullopt for none, or the failure.
using Processor = std::function<Result<std::optional<JobResult>>(core::Context ctx, const Job& job)>;
using Emitter = std::function<void(const std::string& name, const nlohmann::json& data)>;

class Manager {
 public:
  static constexpr std::size_t kUpdateJobs = 50;

  Manager(core::Context ctx, Processor processor, Emitter emit);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Adds a pending job and returns its id; an empty type means "generate".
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
  bool UpdateStartedJob(const std::string& id, const JobStatus& status,
                        const std::optional<std::string>& generation_prompt = std::nullopt);

  // Saved jobs: "queue.json" in the "brishka" folder of the user's configuration folder.
  // SaveOutstanding writes every outstanding job as a pending one (nothing, and no file,
  // when none is outstanding); LoadSaved appends the saved jobs as pending and removes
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
  std::size_t findInsertionIndex(const std::string& model) const;  // needs mu_
  EntryPtr nextStartable();                                         // needs mu_
  void finish(const EntryPtr& entry, const Result<std::optional<JobResult>>* outcome,
              const std::string& panic);
  void emitUpdateLocked();  // needs mu_
  void setStatus(Entry& entry, const JobStatus& status);  // needs mu_
  EntryPtr findLocked(const std::string& id) const;        // needs mu_
  void notifyDone();

  core::Context ctx_;
  Processor processor_;
  Emitter emit_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<EntryPtr> jobs_;                 // guarded by mu_
  // The list only grows, so these keep the work per change independent of its length.
  std::unordered_map<std::string, EntryPtr> byID_;  // guarded by mu_
  std::size_t firstPending_ = 0;               // guarded by mu_: no pending job before it
  int outstanding_ = 0;                        // guarded by mu_: pending, running, translating
  bool signal_ = false;                        // guarded by mu_: a job was added
  bool done_ = false;                          // guarded by mu_: a job finished
  bool optimize_ = false;                      // guarded by mu_
  int maxParallel_ = 1;                        // guarded by mu_
  std::map<std::string, int> modelParallelism_;  // guarded by mu_
  int runningCount_ = 0;                       // guarded by mu_
  std::map<std::string, int> modelRunning_;    // guarded by mu_
  std::vector<std::pair<EntryPtr, std::jthread>> jobThreads_;  // guarded by mu_

  std::jthread contextWatcher_;  // wakes the worker when ctx_ ends
  std::jthread worker_;
};

}  // namespace brishka::queue
