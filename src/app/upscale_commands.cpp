/*
 * Passes the page's upscale commands to one Upscaler, which is built by the first UpscaleImage
 * after Start has supplied its components. Queries look at the existing holder without building
 * one, and Stop takes it away and destroys it. Job events travel straight from the Upscaler to the
 * runtime.
 */
#include "app/upscale_commands.h"

#include "core/json.h"
#include "shell/registry.h"
#include "shell/runtime.h"
#include "upscale/check.h"
#include "upscale/upscaler.h"

namespace brishka::app {

// Defined here with the destructor because the header only forward-declares Timing and Upscaler,
// and unique_ptr needs the complete types to destroy them.
UpscaleCommands::UpscaleCommands() : timing_(std::make_unique<upscale::Timing>()) {}

// Harmless after an explicit Stop: the second call finds a null holder.
UpscaleCommands::~UpscaleCommands() { Stop(); }

void UpscaleCommands::Start(std::shared_ptr<config::Shared> config,
                            std::shared_ptr<database::Database> db, imaging::Manager& images,
                            shell::Runtime& runtime, core::Context ctx) {
  config_ = std::move(config);
  db_ = std::move(db);
  images_ = &images;
  runtime_ = &runtime;
  ctx_ = ctx;
}

upscale::Upscaler* UpscaleCommands::upscaler() {
  core::MutexLock lock(mu_);
  // `runtime_` and `images_` are null until Start. `db_` is not tested, since running without a
  // database is allowed.
  if (!upscaler_ && runtime_ && images_) {
    // The callback captures this pointer rather than `this`, so sending an event touches neither
    // `mu_` nor the other members.
    shell::Runtime* runtime = runtime_;
    upscaler_ = std::make_unique<upscale::Upscaler>(
        config_, db_, *images_,
        [runtime](const std::string& name, const nlohmann::json& data) {
          runtime->Emit(name, data);
        },
        ctx_, *timing_);
  }
  return upscaler_.get();
}

void UpscaleCommands::Stop() {
  // Declared outside the inner block so that it outlives the lock. Destroyed under `mu_`, it would
  // keep GetActiveUpscaleJob waiting until the job's thread had ended.
  std::unique_ptr<upscale::Upscaler> stopping;
  {
    core::MutexLock lock(mu_);
    stopping = std::move(upscaler_);
  }
  // Destroying it cancels the job and waits for its thread, outside the lock.
}

void UpscaleCommands::SetUpscaleTimingForTesting(upscale::Timing timing) {
  core::MutexLock lock(mu_);
  *timing_ = timing;
}

Result<> UpscaleCommands::UpscaleImage(std::int64_t imageID, int scale) {
  auto* u = upscaler();
  if (!u) return Fail("upscale service is not ready");
  return u->UpscaleImage(imageID, scale);
}

std::optional<upscale::ActiveUpscaleJob> UpscaleCommands::GetActiveUpscaleJob() {
  core::MutexLock lock(mu_);
  // Reads the member instead of calling upscaler(), which would build a holder and also lock `mu_`
  // a second time.
  if (!upscaler_) return std::nullopt;
  return upscaler_->GetActiveUpscaleJob();
}

bool UpscaleCommands::Upscaling() { return GetActiveUpscaleJob().has_value(); }

upscale::UpscaleCapabilities UpscaleCommands::GetUpscaleCapabilities() {
  return upscale::GetUpscaleCapabilities();
}

nlohmann::json UpscaleCommands::CheckUpscaleServer(const std::string& url) {
  return upscale::CheckUpscaleServer(url, ctx_);
}

void UpscaleCommands::Bind(shell::Registry& r) {
  r.Add("UpscaleImage", [this](std::int64_t id, int scale) { return UpscaleImage(id, scale); });
  r.Add("GetActiveUpscaleJob", [this]() -> nlohmann::json {
    auto job = GetActiveUpscaleJob();
    return core::OrNull(job);
  });
  r.Add("GetUpscaleCapabilities", [this] { return GetUpscaleCapabilities(); });
  r.Add("CheckUpscaleServer", [this](const std::string& url) { return CheckUpscaleServer(url); });
}

}  // namespace brishka::app
