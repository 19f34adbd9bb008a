// GenerationCommands: generation and analysis through the job queue (the queuing
// commands and the queue's view for the page), and the generation service's own
// commands (a generation outside the queue, the statistics). What a job does is
// backend::JobProcessor's (backend/jobs.h).
//
// App makes it empty and hands it its components at start-up; until then the queuing
// commands fail with "job queue not started", the service's commands with "generation
// service not started", and the queue's view is empty. The queue and the service order
// their own work, so the commands may run on any thread, concurrently, and take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "queue/job.h"

namespace brishka::backend {
struct GenerateImageResponse;
class JobProcessor;
class Service;
struct StatisticsResponse;
}  // namespace brishka::backend
namespace brishka::config {
class Shared;
}
namespace brishka::queue {
class Manager;
}
namespace brishka::shell {
class Registry;
}

namespace brishka::app {

class GenerationCommands {
 public:
  // Called once by App::startup, before any command runs; `queue` outlives this
  // object's commands.
  void Start(std::shared_ptr<const config::Shared> config, std::shared_ptr<backend::Service> service,
             std::shared_ptr<backend::JobProcessor> jobs, queue::Manager& queue, core::Context ctx);
  void Bind(shell::Registry& r);

  // A batch over several anchors becomes one job per anchor; the first one's id answers.
  Result<std::string> QueueGenerateImage(const queue::GenerationParams& params);
  // Refused (ERR_VALIDATION) while analysis is off or has no model.
  Result<std::string> QueueAnalyzeImage(const std::string& image, const std::string& mode,
                                        const std::string& styleName);
  std::vector<queue::Job> GetQueueState();
  void RemoveQueueJob(const std::string& jobId);

  Result<backend::GenerateImageResponse> GenerateImage(const queue::GenerationParams& params);
  Result<backend::StatisticsResponse> GetStatistics();

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<const config::Shared> config_;
  std::shared_ptr<backend::Service> service_;
  std::shared_ptr<backend::JobProcessor> jobs_;
  queue::Manager* queue_ = nullptr;
  core::Context ctx_ = core::Context::Background();
};

}  // namespace brishka::app
