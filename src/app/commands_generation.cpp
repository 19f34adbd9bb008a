// Generation and analysis through the job queue: the queuing commands, the queue's
// view for the page, and the generation service's commands. What a job does is
// backend::JobProcessor's (backend/jobs.h).
#include <spdlog/spdlog.h>

#include "apperrors/app_error.h"
#include "app/app.h"
#include "core/strings.h"

namespace brishka::app {
namespace {

// Passes the page's commands to two helpers: queueManager_ for work that waits its turn and
// backend_ for direct calls. Either may be null, and then commands returning a Result fail with
// one of these texts, while the queue's view is empty and removal does nothing. Results of queued
// work are not returned here; the caller gets a job id and follows the job through GetQueueState.
// When the clients are rebuilt, handClientsToService has to run afterwards to pass them on.
constexpr const char* kNoQueue = "job queue not started";
constexpr const char* kNoService = "generation service not started";

}  // namespace

Result<std::string> App::QueueGenerateImage(const queue::GenerationParams& params) {
  spdlog::info("QueueGenerateImage called for prompt: {}", params.UserPrompt);
  if (!queueManager_) return Fail(kNoQueue);

  // A batch over several anchors becomes one job per anchor; the first one's id answers.
  std::string first;
  for (const auto& p : jobs_->ExpandOverAnchors(params)) {
    auto id = queueManager_->AddJob(p, queue::kJobGenerate);
    spdlog::info("QueueGenerateImage added job ID: {}", id);
    // The caller learns only this id; the other jobs of the batch are found through GetQueueState.
    // If the expansion yields no jobs, the answer is an empty string, not an error.
    if (first.empty()) first = id;
  }
  return first;
}

Result<std::string> App::QueueAnalyzeImage(const std::string& image, const std::string& mode,
                                           const std::string& styleName) {
  // Both checks and the model name come from this one record, so a SaveConfig running meanwhile
  // cannot switch the model between check and use.
  auto cfg = config_->Get();
  if (!cfg->EnableAnalysis)
    return Fail(apperrors::New(apperrors::kErrValidation,
                               "Image analysis is disabled. Enable it under Settings → Server & "
                               "Models → Image Analysis."));
  // A name made only of spaces counts as no model. Both settings are checked before the queue, so
  // the user reads which setting to change even when the queue is not running.
  if (core::TrimSpace(cfg->ImageAnalysisModel).empty())
    return Fail(apperrors::New(apperrors::kErrValidation,
                               "No image analysis model selected. Choose a vision model under "
                               "Settings → Server & Models → Image Analysis."));
  if (!queueManager_) return Fail(kNoQueue);
  queue::GenerationParams p;
  p.ImageBase64 = image;
  p.Model = cfg->ImageAnalysisModel;
  p.AnalysisMode = mode;
  p.StyleName = styleName;
  return queueManager_->AddJob(p, queue::kJobAnalyze);
}

std::vector<queue::Job> App::GetQueueState() {
  if (!queueManager_) return {};
  return queueManager_->GetQueue();
}

int App::RunningJobCount() const { return queueManager_ ? queueManager_->GetRunningCount() : 0; }

void App::RemoveQueueJob(const std::string& jobId) {
  if (queueManager_) queueManager_->RemoveJob(jobId);
}

Result<backend::GenerateImageResponse> App::GenerateImage(const queue::GenerationParams& params) {
  if (!backend_) return Fail(kNoService);
  // Goes straight to the service under the app's context, without adding a job to queueManager_.
  return backend_->GenerateImage(ctx_, params);
}

Result<models::ImageDetails> App::GetImageDetails(std::int64_t id) {
  if (!backend_) return Fail(kNoService);
  return backend_->GetImageDetails(id);
}

Result<> App::DeleteSingleImage(std::int64_t id) {
  if (!backend_) return Fail(kNoService);
  return backend_->DeleteSingleImage(id);
}

Result<backend::StatisticsResponse> App::GetStatistics() {
  if (!backend_) return Fail(kNoService);
  return backend_->GetStatistics();
}

Result<backend::ImageStats> App::GetTotalImageStats() {
  if (!backend_) return Fail(kNoService);
  return backend_->GetTotalImageStats();
}

void App::handClientsToService() {
  // SaveConfig calls this after it has replaced ollamaClient_ and refreshed the image API client;
  // called earlier, it would hand over the old ones.
  if (!backend_) return;
  backend_->UpdateContext(ctx_);
  backend_->UpdateOllamaClient(std::make_shared<ports::OllamaAdapter>(ollamaClient_));
  // With no image API client the service gets null itself, not an adapter wrapped around null.
  backend_->UpdateImageAPIClient(
      imageAPIClient_ ? std::make_shared<ports::ImageAPIAdapter>(imageAPIClient_) : nullptr);
}

void App::bindGeneration(shell::Registry& r) {
  r.Add("QueueGenerateImage",
        [this](const queue::GenerationParams& p) { return QueueGenerateImage(p); });
  r.Add("QueueAnalyzeImage", [this](const std::string& image, const std::string& mode,
                                    const std::string& style) {
    return QueueAnalyzeImage(image, mode, style);
  });
  r.Add("GetQueueState", [this] { return GetQueueState(); });
  r.Add("RemoveQueueJob", [this](const std::string& id) { RemoveQueueJob(id); });
  r.Add("GenerateImage", [this](const queue::GenerationParams& p) { return GenerateImage(p); });
  r.Add("GetImageDetails", [this](std::int64_t id) { return GetImageDetails(id); });
  r.Add("DeleteSingleImage", [this](std::int64_t id) { return DeleteSingleImage(id); });
  r.Add("GetStatistics", [this] { return GetStatistics(); });
  r.Add("GetTotalImageStats", [this] { return GetTotalImageStats(); });
}

}  // namespace brishka::app
