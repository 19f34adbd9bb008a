/*
 * Carries an upscale from the request to a stored image row. UpscaleImage checks that a job may
 * start, records it in active_ and hands it to run() on a new thread. There the source row and its
 * history entry are loaded, ProcessUpscale does the work, and the result is stored as another
 * image of the same history entry. Callers and the job thread share active_, which finish() clears
 * so that the next job can start.
 */
#include "upscale/upscaler.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "apperrors/app_error.h"
#include "core/event_names.h"
#include "core/paths.h"

namespace brishka::upscale {

using nlohmann::json;

void to_json(json& j, const ActiveUpscaleJob& a) {
  j = json{{"image_id", a.ImageID}, {"status", a.Status}, {"progress", a.Progress}};
  if (!a.Error.empty()) j["error"] = a.Error;
}

Upscaler::Upscaler(std::shared_ptr<config::Shared> config, std::shared_ptr<database::Database> db,
                   imaging::Manager& images, EmitFn emit, core::Context ctx, Timing timing)
    : config_(std::move(config)),
      db_(std::move(db)),
      images_(images),
      emit_(std::move(emit)),
      ctx_(core::Context::WithCancel(ctx)),
      timing_(timing) {}

Upscaler::~Upscaler() { Stop(); }

void Upscaler::Stop() {
  ctx_.Cancel();
  // Declared outside the locked block so that its destructor, which joins, runs after thread_mu_
  // is released. Cancelling first keeps that join from waiting out the whole job.
  std::jthread t;
  {
    core::MutexLock lock(thread_mu_);
    t = std::move(thread_);
  }
}

Result<> Upscaler::UpscaleImage(std::int64_t imageID, int scale) {
  if (!config_->Get()->EnableUpscale) return Fail("upscale service is disabled");
  if (ctx_.Err()) return Fail("the application is shutting down");
  ActiveUpscaleJob job{imageID, "starting", 0, ""};
  // Starts are serialised by thread_mu_; only they set the active job.
  core::MutexLock start(thread_mu_);
  {
    core::MutexLock lock(mu_);
    if (active_) return Fail("an upscale job is already in progress");
  }
  // The last job has cleared its record and is at most emitting its final null update;
  // that update must reach the page before this job's first one.
  if (thread_.joinable()) thread_.join();
  {
    core::MutexLock lock(mu_);
    // Set before the thread exists, because progress reports are dropped while active_ is empty.
    active_ = job;
  }
  spdlog::info("Triggering upscale for image {} at {}x", imageID, scale);
  emit_(core::events::kUpscaleUpdate, job);
  thread_ = std::jthread([this, imageID, scale] { run(imageID, scale); });
  return {};
}

std::optional<ActiveUpscaleJob> Upscaler::GetActiveUpscaleJob() {
  core::MutexLock lock(mu_);
  return active_;
}

void Upscaler::finish() {
  {
    core::MutexLock lock(mu_);
    // Cleared before the null update goes out, so a page that reacts to it by starting another job
    // is not refused.
    active_.reset();
  }
  emit_(core::events::kUpscaleUpdate, nullptr);
}

// Each return path goes through finish(); a record left in active_ would make every later start
// fail.
void Upscaler::run(std::int64_t imageID, int scale) {
  const auto failed = [&](const std::string& log, const std::string& text) {
    spdlog::error(fmt::runtime(log), text);
    emit_(core::events::kUpscaleError, json{{"id", imageID}, {"error", text}});
    finish();
  };
  if (!db_) {
    spdlog::error("Upscale failed: {}", apperrors::DatabaseNotInitialized().Message);
    return finish();
  }
  auto image = db_->GetImage(imageID);
  if (!image) return failed("Upscale failed to get image: {}", image.error().Text());
  auto entry = db_->GetPromptHistoryByID(image->PromptHistoryID);
  if (!entry) return failed("Upscale failed to get history: {}", entry.error().Text());
  const std::string dir = images_.GetImageDir();
  // Joining with an absolute Filename discards dir altogether, and ".." can climb out of it, so
  // the check below looks at the joined path.
  const std::string input = (std::filesystem::path(dir) / image->Filename).string();
  // Rows can come from an imported history; their names must not reach outside.
  if (!core::IsInsideFolder(dir, input))
    return failed("Upscale failed to get dir: {}",
                  fmt::format("image file {} lies outside the image folder", image->Filename));

  // The entry read by id carries no tags; the file's metadata needs them.
  std::vector<std::string> tags = entry->Tags.value_or(std::vector<std::string>{});
  // Failing to read the tags is only logged, and the job goes on without them.
  if (tags.empty()) {
    if (auto stored = db_->GetHistoryTags(image->PromptHistoryID))
      tags = std::move(*stored);
    else
      spdlog::error("Upscale failed to get tags: {}", stored.error().Text());
  }
  const auto cfg = config_->Get();
  Job job{input,         scale, cfg->UpscaleURL,   cfg->UpscaleModel, cfg->ImageOutputFormat,
          entry->Prompt, tags,  cfg->EnableSigning};
  // Works on a copy: only the whole job's limit comes from the settings, the other limits stay as
  // constructed.
  Timing timing = timing_;
  timing.max_job = std::chrono::seconds(config::EffectiveUpscaleTimeout(*cfg));
  auto saved = ProcessUpscale(
      ctx_, images_, job,
      [this](int progress, const std::string& status) {
        // Emitting under the lock keeps a progress update from following the final null one, since
        // finish() needs mu_ to clear the record.
        core::MutexLock lock(mu_);
        if (!active_) return;
        active_->Progress = progress;
        active_->Status = status;
        emit_(core::events::kUpscaleUpdate, *active_);
      },
      timing);
  if (!saved) return failed("Upscale process failed: {}", saved.error().Text());

  database::CreateImageParams p;
  p.HistoryID = image->PromptHistoryID;
  p.Filename = saved->path;
  p.BlurHash = saved->blurhash;
  // Computed from the history entry, not measured on the file: 1024 by 768 at scale 2 is recorded
  // as 2048 by 1536.
  p.Width = entry->Width * scale;
  p.Height = entry->Height * scale;
  p.GenerationTime = 0;
  p.Model = cfg->UpscaleModel;
  p.NumInferenceSteps = 20;
  p.Seed = image->Seed;
  p.IsRandomSeed = false;
  p.UpscaleScale = scale;
  p.GenerationPrompt = image->GenerationPrompt;
  if (auto id = db_->CreateGeneratedImage(p); !id) {
    spdlog::error("Upscale failed to save image record: {}", id.error().Text());
    return finish();
  }
  spdlog::info("Upscale complete: {}", saved->path);
  emit_(core::events::kUpscaleComplete,
        json{{"id", imageID}, {"history_id", image->PromptHistoryID}, {"path", saved->path}});
  finish();
}

}  // namespace brishka::upscale
