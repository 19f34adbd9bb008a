#include "app/app.h"

#include <spdlog/spdlog.h>

#include "config/image_dir.h"

namespace brishka::app {

const std::map<std::string, std::string>& RecommendedModels() {
  static const std::map<std::string, std::string> models = {
      {"analysis", "qwen3-vl:4b"},
      {"improvement", "gnokit/improve-prompt"},
      {"optimization", "gnokit/improve-prompt"},
      {"translation", "translategemma:4b"},
      {"upscale", "realesrgan-x4plus"},
  };
  return models;
}

App::App(std::string version) : version_(std::move(version)) {}

App::~App() {
  std::lock_guard lock(threads_mu_);
  background_.clear();  // joins; each waits at most on the ended application context
}

void App::startup(shell::Runtime& runtime, core::Context ctx) {
  runtime_ = &runtime;
  ctx_ = ctx;

  auto loaded = config::LoadConfig(secrets_.get());
  if (!loaded) spdlog::error("Failed to load config: {}", loaded.error().Text());
  config_->Set(loaded ? *loaded : config::Config{});

  config::SetImageDir(config_->Get()->ImageDir);

  if (auto opened = database::Database::NewDatabase(); !opened) {
    spdlog::error("Failed to initialize database: {}", opened.error().Text());
  } else {
    db_ = std::move(*opened);
    // A new library starts with the style presets and sizes; an existing one is never
    // seeded again, so presets the user deleted stay deleted.
    if (db_->Created())
      if (auto seeded = db_->AddDefaultSettings(); !seeded)
        spdlog::error("Failed to add default settings: {}", seeded.error().Text());
  }
  {
    std::lock_guard lock(mu_);
    ollamaClient_ = std::make_shared<ollama::Client>(config_, ctx_);
  }

  imageManager_ = std::make_unique<imaging::Manager>(ctx_);

  // The queue, then the service it hands its jobs to. The worker starts last, so jobs
  // kept from the previous run find the service in place.
  auto cfg = config_->Get();
  queueManager_ = std::make_unique<queue::Manager>(
      ctx_,
      [this](core::Context jobCtx, const queue::Job& job) { return jobs_->Process(jobCtx, job); },
      [this](const std::string& name, const nlohmann::json& data) {
        if (runtime_) runtime_->Emit(name, data);
      });
  queueManager_->SetParallelism(cfg->MaxParallelJobs, cfg->ModelParallelism);
  queueManager_->SetOptimization(cfg->OptimizeQueue);
  if (auto loaded = queueManager_->LoadSaved(); !loaded)
    spdlog::error("Failed to load saved queue: {}", loaded.error().Text());
  else if (*loaded > 0)
    spdlog::info("Queue: restored {} saved jobs", *loaded);

  backend_ = std::make_shared<backend::Service>(
      ctx_, config_, db_, nullptr, nullptr,
      std::make_shared<ports::ImagingAdapter>(*imageManager_));
  jobs_ = std::make_shared<backend::JobProcessor>(
      backend_, config_, db_, [this](const std::string& name, const nlohmann::json& data) {
        if (runtime_) runtime_->Emit(name, data);
      });
  jobs_->SetStatusUpdate([q = queueManager_.get()](const std::string& id, const queue::JobStatus& status,
                                                   const std::optional<std::string>& prompt) {
    return q->UpdateStartedJob(id, status, prompt);
  });
  {
    std::lock_guard lock(mu_);
    refreshImageAPIClient();
    handClientsToService();
  }
  SetOutstandingJobCounter([q = queueManager_.get()] { return q->GetJobCount(); });
  queueManager_->StartWorker();

  seedShowcaseOnFirstStart();

  spdlog::info("Application backend initialized");
}

bool App::beforeClose() {
  std::function<int()> counter;
  {
    std::lock_guard lock(counterMu_);
    counter = outstandingJobs_;
  }
  if (!counter) return false;
  int count = counter();
  if (count == 0) return false;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string id = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  if (runtime_) runtime_->Emit("app:before-close", {{"id", id}, {"count", count}});
  return true;
}

void App::shutdown() {
  stopUpscaler();
  // Running jobs write to the database: they end before it closes.
  if (queueManager_) queueManager_->Stop();
  if (db_) db_->Close();
}

void App::SetOutstandingJobCounter(std::function<int()> counter) {
  std::lock_guard lock(counterMu_);
  outstandingJobs_ = std::move(counter);
}

void App::Bind(shell::Registry& registry) {
  bindLifecycle(registry);
  bindConfig(registry);
  bindHistory(registry);
  bindHistoryPages(registry);
  bindImages(registry);
  bindFolders(registry);
  bindPresets(registry);
  bindImageFiles(registry);
  bindModels(registry);
  bindExchange(registry);
  bindShowcase(registry);
  bindGeneration(registry);
  bindBatch(registry);
  bindUpscale(registry);
  bindImageStore(registry);
}

}  // namespace brishka::app
