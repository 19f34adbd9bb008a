// Jobs: what the queue's jobs do. An analysis job asks the vision model with the
// instruction of its mode, may keep a style as a brand anchor and records the answer in
// the history; a generation job may first translate its user prompt (composing the
// generation prompt anew from its chosen anchors and the translation, backend/prompt.h),
// then generates through the service. A request that names several anchors for a batch
// becomes one job per anchor.
//
// Threads: Process runs on each job's own thread; every method may run concurrently.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/service.h"
#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "database/database.h"
#include "generation/progress.h"
#include "generation/settings.h"
#include "queue/job.h"

namespace brishka::backend {

// The instruction the vision model gets for an analysis mode (style, or a description
// of the whole image for any other mode or none).
const char* AnalysisInstruction(std::optional<queue::AnalysisMode> mode);

class JobProcessor {
 public:
  using Emitter = std::function<void(const std::string& name, const nlohmann::json& data)>;
  // Changes a started job's status (and its generation prompt); see
  // queue::Manager::UpdateStartedJob.
  using StatusUpdate = std::function<bool(const std::string& id, queue::JobStatus status,
                                          const std::optional<std::string>& prompt)>;
  // Passes on what the server tells of a running job; see queue::Manager::ReportProgress.
  using ProgressUpdate =
      std::function<void(const std::string& id, const generation::Progress& progress)>;

  // `db` may be null (no database).
  JobProcessor(std::shared_ptr<Service> service, std::shared_ptr<const config::Shared> config,
               std::shared_ptr<database::Database> db, Emitter emit);

  // Set once the queue exists, before its worker starts.
  void SetStatusUpdate(StatusUpdate update) { update_ = std::move(update); }
  void SetProgressUpdate(ProgressUpdate update) { progress_ = std::move(update); }

  Result<std::optional<queue::JobResult>> Process(const core::Context& ctx, const queue::Job& job);

  // The jobs that `params` queues: one per named anchor when it asks for a batch over
  // several anchors (in the order named; an id without an anchor keeps the parameters
  // as given), else `params` alone.
  std::vector<queue::GenerationParams> ExpandOverAnchors(const queue::GenerationParams& params) const;

 private:
  Result<std::optional<queue::JobResult>> analyse(const core::Context& ctx, const queue::Job& job);
  Result<std::optional<queue::JobResult>> generate(const core::Context& ctx, const queue::Job& job);
  // The prompts of the anchors `settings` chooses, in the user's order (none without a
  // database, or when the anchors cannot be read: logged).
  std::vector<std::string> chosenAnchorPrompts(const generation::Settings& settings) const;

  std::shared_ptr<Service> service_;
  std::shared_ptr<const config::Shared> config_;
  std::shared_ptr<database::Database> db_;
  Emitter emit_;
  StatusUpdate update_;      // set before the first job runs
  ProgressUpdate progress_;  // likewise; may stay empty
};

}  // namespace brishka::backend
