// Upscaling commands: the single background upscale job, and probing a service address.
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "core/json.h"

namespace brishka::app {

// Builds the job runner on the first call that finds both runtime_ and imageManager_ set, and
// returns null until then. Holding upscale_mu_ across the test and the construction means two
// first calls cannot build two runners. App keeps ownership; callers get a plain pointer.
upscale::Upscaler* App::upscaler() {
  core::MutexLock lock(upscale_mu_);
  if (!upscaler_ && runtime_ && imageManager_) {
    // The callback captures this local pointer instead of App, so sending an event never reads
    // runtime_ without the lock.
    shell::Runtime* runtime = runtime_;
    upscaler_ = std::make_unique<upscale::Upscaler>(
        config_, db_, *imageManager_,
        [runtime](const std::string& name, const nlohmann::json& data) {
          runtime->Emit(name, data);
        },
        ctx_, upscaleTiming_);
  }
  return upscaler_.get();
}

void App::stopUpscaler() {
  std::unique_ptr<upscale::Upscaler> stopping;
  {
    // GetActiveUpscaleJob takes the same mutex, so waiting for the job while holding it would
    // block status queries.
    core::MutexLock lock(upscale_mu_);
    stopping = std::move(upscaler_);
  }
  // Destroying it cancels the job and waits for its thread, outside the lock.
}

// The value is read when upscaler() builds the runner, so set it before the first upscale.
void App::SetUpscaleTimingForTesting(upscale::Timing timing) {
  core::MutexLock lock(upscale_mu_);
  upscaleTiming_ = timing;
}

Result<> App::UpscaleImage(std::int64_t imageID, int scale) {
  auto* u = upscaler();
  if (!u) return Fail("upscale service is not ready");
  return u->UpscaleImage(imageID, scale);
}

std::optional<upscale::ActiveUpscaleJob> App::GetActiveUpscaleJob() {
  core::MutexLock lock(upscale_mu_);
  // Tests the member directly instead of calling upscaler(), so asking for the status never
  // creates a runner.
  if (!upscaler_) return std::nullopt;
  return upscaler_->GetActiveUpscaleJob();
}

upscale::UpscaleCapabilities App::GetUpscaleCapabilities() {
  return upscale::GetUpscaleCapabilities();
}

nlohmann::json App::CheckUpscaleServer(const std::string& url) {
  return upscale::CheckUpscaleServer(url, ctx_);
}

void App::bindUpscale(shell::Registry& r) {
  r.Add("UpscaleImage", [this](std::int64_t id, int scale) { return UpscaleImage(id, scale); });
  r.Add("GetActiveUpscaleJob", [this]() -> nlohmann::json {
    auto job = GetActiveUpscaleJob();
    return core::OrNull(job);
  });
  r.Add("GetUpscaleCapabilities", [this] { return GetUpscaleCapabilities(); });
  r.Add("CheckUpscaleServer", [this](const std::string& url) { return CheckUpscaleServer(url); });
}

}  // namespace brishka::app
