/*
 * Runs one queued job to its result. Process chooses the analysis or the generation path by the
 * job's type, and both reach the models through the shared service. An analysis passes its answer
 * text on to an optional brand anchor, a history entry and the result, and a save that fails is
 * logged while the job still succeeds. A generation may swap in a translated prompt first, and
 * only an error from the image generation itself fails it. ExpandOverAnchors belongs to the step
 * before, when one request is split into the parameter sets of several jobs.
 */
#include "backend/jobs.h"

#include <spdlog/spdlog.h>

#include "apperrors/app_error.h"
#include "backend/prompt.h"
#include "core/event_names.h"
#include "core/try.h"
#include "database/default_folder.h"

namespace brishka::backend {
namespace {

// The answer to this may be stored whole as an anchor's prompt, which ComposePrompt later puts in
// front of a user's prompt with ", " between them. A bare list of tags fits there, while any
// sentence around it would end up in the prompts of later images.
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

// The answer goes unchanged into the history as the entry's prompt, so headers or explanations in
// it would become part of that prompt.
const char* const kDescribeInstruction =
    "Analyze this image in detail to create a high-quality image generation prompt.\n"
    "Describe BOTH:\n"
    "- The CONTENT: subjects, objects, environment, and composition.\n"
    "- The ARTISTIC STYLE: medium, lighting, color palette, and technical execution.\n"
    "The output MUST be a single, continuous paragraph of descriptive text suitable for Stable "
    "Diffusion or Midjourney.\n"
    "Do NOT include any headers, explanations, or conversational filler.\n"
    "Start directly with the description.";

}  // namespace

const char* AnalysisInstruction(std::optional<queue::AnalysisMode> mode) {
  // An empty optional compares unequal to every mode, so a job without a mode gets the
  // description.
  return mode == queue::AnalysisMode::kStyle ? kStyleInstruction : kDescribeInstruction;
}

JobProcessor::JobProcessor(std::shared_ptr<Service> service,
                           std::shared_ptr<const config::Shared> config,
                           std::shared_ptr<database::Database> db, Emitter emit)
    : service_(std::move(service)),
      config_(std::move(config)),
      db_(std::move(db)),
      emit_(std::move(emit)) {}

std::vector<queue::GenerationParams> JobProcessor::ExpandOverAnchors(
    const queue::GenerationParams& params) const {
  // With one anchor or none there is nothing to split: ids {7} give back `params` alone, ids {7,
  // 9} go on to make two jobs.
  if (!params.BatchAnchors || !params.BrandAnchorIDs || params.BrandAnchorIDs->size() <= 1 || !db_)
    return {params};
  auto anchors = db_->GetBrandAnchors();
  // When the anchors cannot be read, the request still runs, as a single job with its prompt
  // unchanged.
  if (!anchors) return {params};
  std::vector<queue::GenerationParams> out;
  for (std::int64_t id : *params.BrandAnchorIDs) {
    // `p` refers into `out` and holds only until the next emplace_back, which may move the
    // elements.
    queue::GenerationParams& p = out.emplace_back(params);
    for (const auto& a : *anchors) {
      if (a.ID != id) continue;
      // Built from the user prompt, not from the generation prompt, which may already hold anchor
      // texts. The anchor "oil paint" and the user prompt "a cat" give "oil paint, a cat".
      p.GenerationPrompt = ComposePrompt({a.Prompt}, params.UserPrompt);
      p.BrandAnchorID = id;
      p.BrandAnchorName = a.Name;
      // The list must shrink to this one id as well: ChosenAnchorIDs prefers the list to
      // BrandAnchorID, so a job that translates would otherwise be composed again with the anchors
      // of the whole batch.
      p.BrandAnchorIDs = std::vector<std::int64_t>{id};
      break;
    }
  }
  return out;
}

Result<std::optional<queue::JobResult>> JobProcessor::Process(const core::Context& ctx,
                                                              const queue::Job& job) {
  switch (job.Type) {
    case queue::JobType::kAnalyze:
      return analyse(ctx, job);
    case queue::JobType::kGenerate:
      return generate(ctx, job);
  }
  // Reached only by a value outside the cases above. The switch has no default, so compilers can
  // warn when a new job type is not handled.
  return Fail(fmt::format("unknown job type: {}", fmt::underlying(job.Type)));
}

Result<std::optional<queue::JobResult>> JobProcessor::analyse(const core::Context& ctx,
                                                              const queue::Job& job) {
  const auto& p = job.Params;
  spdlog::info("Processing Analysis Job: {} (Mode: {})", job.ID,
               p.AnalysisMode ? core::EnumName(*p.AnalysisMode) : "");
  // An error here ends the job before anything is saved.
  BRK_TRY_ASSIGN(auto text, service_->ollamaClient()->AnalyzeImage(
                                ctx, p.ImageBase64, p.Model, AnalysisInstruction(p.AnalysisMode)));

  // Only a named style becomes an anchor; a name that comes with another mode is ignored.
  if (p.AnalysisMode == queue::AnalysisMode::kStyle && !p.StyleName.empty()) {
    spdlog::info("Saving style analysis as Brand Anchor: {}", p.StyleName);
    // A missing database is turned into an ordinary error, so it takes the same logged path as a
    // failed insert.
    Result<> added = db_ ? db_->AddBrandAnchor(p.StyleName, text, "generated", false, true)
                         : Result<>(Fail(apperrors::DatabaseNotInitialized()));
    if (!added) {
      spdlog::error("Failed to save brand anchor: {}", added.error().Text());
    } else if (emit_) {
      emit_(core::events::kBrandAnchorsUpdated, nullptr);
      std::string shown = text.size() > 100 ? text.substr(0, 100) + "..." : text;
      emit_(core::events::kToast, {{"type", "success"}, {"message", "Style '" + p.StyleName + "' saved: " + shown}});
    }
  }

  // An analysis has no image settings of its own, so size, steps and seed get fixed values here.
  database::CreateHistoryParams entry;
  entry.Prompt = text;
  entry.Model = p.Model;
  entry.Width = 512;
  entry.Height = 512;
  entry.NumInferenceSteps = 20;
  entry.Seed = -1;
  entry.Tags = {"analysis"};
  // The configuration is read now, so the entry lands in the folder that is active when the
  // analysis ends, not when it was queued.
  entry.FolderID = database::FolderOrDefault(config_->Get()->ActiveFolderID);
  entry.EntryType = database::kEntryAnalysis;
  // Stays 0 when the entry cannot be saved; the result then still carries the text.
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
  result.Type = queue::JobType::kAnalyze;
  result.AnalyzeResponse = text;
  result.HistoryID = historyID;
  return result;
}

std::vector<std::string> JobProcessor::chosenAnchorPrompts(
    const generation::Settings& settings) const {
  const auto ids = ChosenAnchorIDs(settings);
  // Without chosen ids the store is not asked at all.
  if (ids.empty() || !db_) return {};
  auto anchors = db_->GetBrandAnchors();
  if (!anchors) {
    spdlog::error("Failed to read brand anchors: {}", anchors.error().Text());
    return {};
  }
  return AnchorPrompts(*anchors, ids);
}

Result<std::optional<queue::JobResult>> JobProcessor::generate(const core::Context& ctx,
                                                               const queue::Job& job) {
  spdlog::info("Processing Generation Job: {}", job.ID);
  // A copy, since the job is const: a new prompt set below reaches the queue only through update_.
  queue::GenerationParams p = job.Params;
  if (p.Translate) {
    spdlog::info("Starting Translation for job {}", job.ID);
    // No prompt is passed, as only the status changes at this point.
    if (update_) update_(job.ID, queue::JobStatus::kTranslating, std::nullopt);
    std::string model = config_->Get()->TranslationModel;
    if (model.empty()) model = "translategemma:4b";
    std::string text = p.UserPrompt;
    auto translated = service_->ollamaClient()->TranslatePrompt(ctx, p.UserPrompt, model);
    // A failed translation is not fatal: `text` still holds the user's own words, which are
    // composed and generated like a translation.
    if (!translated) {
      spdlog::error("Translation failed for job {}: {}", job.ID, translated.error().Text());
    } else {
      text = *translated;
    }
    spdlog::info("Translation finished for job {}: {}", job.ID, text);
    // The page's composed prompt holds the untranslated text: composed again, with every
    // chosen anchor.
    text = ComposePrompt(chosenAnchorPrompts(p), text);
    // UserPrompt keeps the original words; only the composed text is replaced.
    p.GenerationPrompt = text;
    // A job removed meanwhile stays cancelled; its context has ended, so the generation
    // below stops at once.
    if (update_) update_(job.ID, queue::JobStatus::kRunning, text);
  }
  spdlog::info("Calling backend.GenerateImage for job {}", job.ID);
  // Stays empty when no progress receiver is set. Otherwise it holds `job` by reference, so it
  // must not be called once that job is gone.
  ports::ProgressCallback on_progress;
  if (progress_)
    on_progress = [this, &job](const generation::Progress& told) { progress_(job.ID, told); };
  auto response = service_->GenerateImage(ctx, p, on_progress);
  if (!response) {
    spdlog::error("backend.GenerateImage failed for job {}: {}", job.ID, response.error().Text());
    return std::unexpected(response.error());
  }
  spdlog::info("backend.GenerateImage finished for job {}", job.ID);
  queue::JobResult result;
  result.Type = queue::JobType::kGenerate;
  result.GenerateResponse = *response;
  return result;
}

}  // namespace brishka::backend
