// Generation and analysis through the job queue: the queuing commands, the queue's
// view for the page, the job processor, and the generation service's commands.
//
// The processor runs on a job's own thread. Every model request it makes carries the
// job's context, so removing the job aborts the request at once.
#include <spdlog/spdlog.h>

#include "apperrors/app_error.h"
#include "app/app.h"
#include "core/strings.h"

namespace brishka::app {
namespace {

constexpr const char* kNoQueue = "job queue not started";
constexpr const char* kNoService = "generation service not started";

const char* const kStyleInstruction =
    "Analyze this image and extract ONLY its artistic style, medium, and technical execution "
    "as a dense, tag-like description.\n"
    "Do NOT use full sentences or conversational filler.\n"
    "FORBIDDEN: Do not use phrases like \"The image appears to be\", \"This image shows\", or "
    "\"The artwork is\".\n"
    "FORMAT: Output a comma-separated list of stylistic keywords and dense descriptive phrases.\n"
    "Focus on:\n"
    "- Medium (e.g., digital illustration, 35mm film)\n"
    "- Art Style (e.g., comic book style, realistic)\n"
    "- Lighting & Color (e.g., muted earth tones, soft natural lighting)\n"
    "- Texture (e.g., highly detailed, smooth clean lines)\n"
    "- Composition and perspective\n"
    "\n"
    "Start directly with the tags.";

const char* const kDescribeInstruction =
    "Analyze this image in detail to create a high-quality image generation prompt.\n"
    "Describe BOTH:\n"
    "- The CONTENT: subjects, objects, environment, and composition.\n"
    "- The ARTISTIC STYLE: medium, lighting, color palette, and technical execution.\n"
    "The output MUST be a single, continuous paragraph of descriptive text suitable for Stable "
    "Diffusion or Midjourney.\n"
    "Do NOT include any headers, explanations, or conversational filler.\n"
    "Start directly with the description.";

std::string AnchorPrompt(const std::string& anchorPrompt, const std::string& text) {
  return anchorPrompt.empty() ? text : anchorPrompt + ", " + text;
}

}  // namespace

Result<std::string> App::QueueGenerateImage(const queue::GenerationParams& params) {
  spdlog::info("QueueGenerateImage called for prompt: {}", params.UserPrompt);
  if (!queueManager_) return Fail(kNoQueue);

  if (params.BatchAnchors && params.BrandAnchorIDs && params.BrandAnchorIDs->size() > 1 && db_) {
    if (auto anchors = db_->GetBrandAnchors()) {
      std::string first;
      for (int id : *params.BrandAnchorIDs) {
        queue::GenerationParams p = params;
        for (const auto& a : *anchors) {
          if (a.ID != id) continue;
          p.GenerationPrompt = AnchorPrompt(a.Prompt, params.UserPrompt);
          p.BrandAnchorID = id;
          p.BrandAnchorName = a.Name;
          p.BrandAnchorIDs = std::vector<int>{id};
          break;
        }
        auto jobID = queueManager_->AddJob(p, queue::kJobGenerate);
        if (first.empty()) first = jobID;
      }
      return first;
    }
  }
  auto id = queueManager_->AddJob(params, queue::kJobGenerate);
  spdlog::info("QueueGenerateImage added job ID: {}", id);
  return id;
}

Result<std::string> App::QueueAnalyzeImage(const std::string& image, const std::string& mode,
                                           const std::string& styleName) {
  auto cfg = config_->Get();
  if (!cfg->EnableAnalysis)
    return Fail(apperrors::New(apperrors::kErrValidation,
                               "Image analysis is disabled. Enable it under Settings → Server & "
                               "Models → Image Analysis."));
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

void App::RemoveQueueJob(const std::string& jobId) {
  if (queueManager_) queueManager_->RemoveJob(jobId);
}

Result<std::optional<queue::JobResult>> App::processQueueJob(core::Context ctx,
                                                             const queue::Job& job) {
  if (job.Type == queue::kJobAnalyze) return processAnalysis(ctx, job);
  if (job.Type == queue::kJobGenerate) return processGeneration(ctx, job);
  spdlog::error("Unknown job type: {} for job ID: {}", job.Type, job.ID);
  return Fail("unknown job type: " + job.Type);
}

Result<std::optional<queue::JobResult>> App::processAnalysis(core::Context ctx,
                                                             const queue::Job& job) {
  const auto& p = job.Params;
  spdlog::info("Processing Analysis Job: {} (Mode: {})", job.ID, p.AnalysisMode);
  const char* instruction = p.AnalysisMode == "style" ? kStyleInstruction : kDescribeInstruction;
  auto text = backend_->ollamaClient()->AnalyzeImage(ctx, p.ImageBase64, p.Model, instruction);
  if (!text) return std::unexpected(text.error());

  if (p.AnalysisMode == "style" && !p.StyleName.empty()) {
    spdlog::info("Saving style analysis as Brand Anchor: {}", p.StyleName);
    Result<> added = db_ ? db_->AddBrandAnchor(p.StyleName, *text, "generated", false, true)
                         : Result<>(Fail(apperrors::DatabaseNotInitialized()));
    if (!added) {
      spdlog::error("Failed to save brand anchor: {}", added.error().Text());
    } else if (runtime_) {
      runtime_->Emit("brand_anchors_updated", nullptr);
      std::string shown = text->size() > 100 ? text->substr(0, 100) + "..." : *text;
      runtime_->Emit("toast", {{"type", "success"},
                               {"message", "Style '" + p.StyleName + "' saved: " + shown}});
    }
  }

  database::CreateHistoryParams entry;
  entry.Prompt = *text;
  entry.Model = p.Model;
  entry.Width = 512;
  entry.Height = 512;
  entry.NumInferenceSteps = 20;
  entry.Seed = -1;
  entry.Tags = {"analysis"};
  int folder = config_->Get()->ActiveFolderID;
  entry.FolderID = folder == 0 ? 1 : folder;
  entry.EntryType = database::kEntryAnalysis;
  std::int64_t historyID = 0;
  auto saved = db_ ? db_->AddPromptToHistory(entry)
                   : Result<std::int64_t>(Fail(apperrors::DatabaseNotInitialized()));
  if (!saved) {
    spdlog::error("Failed to save analysis history: {}", saved.error().Text());
  } else {
    historyID = *saved;
    spdlog::info("Saved analysis to history ID: {}", historyID);
  }
  queue::JobResult result;
  result.Type = queue::kJobAnalyze;
  result.AnalyzeResponse = *text;
  result.HistoryID = historyID;
  return result;
}

Result<std::optional<queue::JobResult>> App::processGeneration(core::Context ctx,
                                                               const queue::Job& job) {
  spdlog::info("Processing Generation Job: {}", job.ID);
  queue::GenerationParams p = job.Params;
  if (p.Translate) {
    spdlog::info("Starting Translation for job {}", job.ID);
    queueManager_->UpdateStartedJob(job.ID, queue::kStatusTranslating);
    std::string model = config_->Get()->TranslationModel;
    if (model.empty()) model = "translategemma:4b";
    std::string text = p.UserPrompt;
    auto translated = backend_->ollamaClient()->TranslatePrompt(ctx, p.UserPrompt, model);
    if (!translated) {
      spdlog::error("Translation failed for job {}: {}", job.ID, translated.error().Text());
    } else {
      text = *translated;
    }
    spdlog::info("Translation finished for job {}: {}", job.ID, text);
    if (p.BrandAnchorID != 0 && db_)
      if (auto anchor = db_->GetBrandAnchor(p.BrandAnchorID); anchor && !anchor->Prompt.empty())
        text = anchor->Prompt + ", " + text;
    p.GenerationPrompt = text;
    // A job removed meanwhile stays cancelled; its context has ended, so the generation
    // below stops at once.
    queueManager_->UpdateStartedJob(job.ID, queue::kStatusRunning, text);
  }
  spdlog::info("Calling backend.GenerateImage for job {}", job.ID);
  auto response = backend_->GenerateImage(ctx, p);
  if (!response) {
    spdlog::error("backend.GenerateImage failed for job {}: {}", job.ID, response.error().Text());
    return std::unexpected(response.error());
  }
  spdlog::info("backend.GenerateImage finished for job {}", job.ID);
  queue::JobResult result;
  result.Type = queue::kJobGenerate;
  result.GenerateResponse = *response;
  return result;
}

Result<backend::GenerateImageResponse> App::GenerateImage(const queue::GenerationParams& params) {
  if (!backend_) return Fail(kNoService);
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
  if (!backend_) return;
  backend_->UpdateContext(ctx_);
  backend_->UpdateOllamaClient(std::make_shared<ports::OllamaAdapter>(ollamaClient_));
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
