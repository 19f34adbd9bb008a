/*
 * Takes the page's generation and analysis requests and passes them either to the job queue, which
 * answers with a job id, or straight to the generation service, which answers with the result.
 * Start stores the shared components, and the commands test those pointers to tell whether
 * start-up has happened. Bind registers the commands as lambdas that capture `this`, so the object
 * must stay alive and in place while the registry can call them.
 */
#include "app/generation_commands.h"

#include <spdlog/spdlog.h>

#include "apperrors/app_error.h"
#include "backend/jobs.h"
#include "backend/service.h"
#include "config/config.h"
#include "core/strings.h"
#include "queue/manager.h"
#include "shell/registry.h"

namespace brishka::app {
namespace {

constexpr const char* kNoQueue = "job queue not started";
constexpr const char* kNoService = "generation service not started";

}  // namespace

void GenerationCommands::Start(std::shared_ptr<const config::Shared> config,
                               std::shared_ptr<backend::Service> service,
                               std::shared_ptr<backend::JobProcessor> jobs, queue::Manager& queue,
                               core::Context ctx) {
  config_ = std::move(config);
  service_ = std::move(service);
  jobs_ = std::move(jobs);
  queue_ = &queue;
  ctx_ = ctx;
}

Result<std::string> GenerationCommands::QueueGenerateImage(const queue::GenerationParams& params) {
  spdlog::info("QueueGenerateImage called for prompt: {}", params.UserPrompt);
  // Start sets `jobs_` together with `queue_`, so this one test covers both.
  if (!queue_) return Fail(kNoQueue);

  // Only the first id is returned: params that expand to three jobs make three AddJob calls, and
  // the second and third ids are just logged. An expansion that gives nothing returns an empty
  // string as a success.
  std::string first;
  for (const auto& p : jobs_->ExpandOverAnchors(params)) {
    auto id = queue_->AddJob(p, queue::JobType::kGenerate);
    spdlog::info("QueueGenerateImage added job ID: {}", id);
    if (first.empty()) first = id;
  }
  return first;
}

Result<std::string> GenerationCommands::QueueAnalyzeImage(const std::string& image,
                                                          const std::string& mode,
                                                          const std::string& styleName) {
  // Before start-up there is no configuration to check against yet.
  if (!config_) return Fail(kNoQueue);
  // The checks and the queued job read this same `cfg`, so the model that was checked is the one
  // the job gets.
  auto cfg = config_->Get();
  if (!cfg->EnableAnalysis)
    return Fail(apperrors::New(apperrors::ErrorCode::kValidation,
                               "Image analysis is disabled. Enable it under Settings → Server & "
                               "Models → Image Analysis."));
  // A name made only of spaces counts as no model. Trimming serves the test alone; the job
  // receives the name as it is stored.
  if (core::TrimSpace(cfg->ImageAnalysisModel).empty())
    return Fail(apperrors::New(apperrors::ErrorCode::kValidation,
                               "No image analysis model selected. Choose a vision model under "
                               "Settings → Server & Models → Image Analysis."));
  if (!queue_) return Fail(kNoQueue);
  queue::GenerationParams p;
  p.ImageBase64 = image;
  p.Model = cfg->ImageAnalysisModel;
  p.AnalysisMode = queue::ReadAnalysisMode(mode);
  p.StyleName = styleName;
  return queue_->AddJob(p, queue::JobType::kAnalyze);
}

std::vector<queue::Job> GenerationCommands::GetQueueState() {
  if (!queue_) return {};
  return queue_->GetQueue();
}

void GenerationCommands::RemoveQueueJob(const std::string& jobId) {
  // With no return value to carry an error, a call before start-up does nothing.
  if (queue_) queue_->RemoveJob(jobId);
}

Result<backend::GenerateImageResponse> GenerationCommands::GenerateImage(
    const queue::GenerationParams& params) {
  if (!service_) return Fail(kNoService);
  // Hands over the context kept from Start, the same one for each call.
  return service_->GenerateImage(ctx_, params);
}

Result<backend::StatisticsResponse> GenerationCommands::GetStatistics() {
  if (!service_) return Fail(kNoService);
  return service_->GetStatistics();
}

// The lambdas read the members when they are called, not when they are bound, so binding before
// Start is fine: an early call gets the "not started" answer.
void GenerationCommands::Bind(shell::Registry& r) {
  r.Add("QueueGenerateImage",
        [this](const queue::GenerationParams& p) { return QueueGenerateImage(p); });
  r.Add("QueueAnalyzeImage", [this](const std::string& image, const std::string& mode,
                                    const std::string& style) {
    return QueueAnalyzeImage(image, mode, style);
  });
  r.Add("GetQueueState", [this] { return GetQueueState(); });
  r.Add("RemoveQueueJob", [this](const std::string& id) { RemoveQueueJob(id); });
  r.Add("GenerateImage", [this](const queue::GenerationParams& p) { return GenerateImage(p); });
  r.Add("GetStatistics", [this] { return GetStatistics(); });
}

}  // namespace brishka::app
