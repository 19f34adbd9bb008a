#include "app/app.h"

#include <spdlog/spdlog.h>

#include "models/model_task.h"
#include "core/event_names.h"

namespace brishka::app {

const std::map<std::string, std::string>& RecommendedModels() {
  static const std::map<std::string, std::string> models = [] {
    std::map<std::string, std::string> byName;
    for (auto [task, model] : models::kRecommendedModels)
      byName.emplace(core::EnumName(task), model);
    return byName;
  }();
  return models;
}

App::App(std::string version) : lifecycle_(std::move(version)) {}

App::~App() = default;

void App::startup(shell::Runtime& runtime, core::Context ctx) {
  runtime_ = &runtime;
  ctx_ = ctx;

  auto loaded = config::LoadConfig(secrets_.get());
  if (!loaded) spdlog::error("Failed to load config: {}", loaded.error().Text());
  config_->Set(loaded ? *loaded : config::Config{});

  imageFolder_->Set(config_->Get()->ImageDir);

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
    core::MutexLock lock(mu_);
    ollamaClient_ = std::make_shared<ollama::Client>(config_, ctx_);
  }

  imageManager_ = std::make_unique<imaging::Manager>(ctx_, imageFolder_);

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
  jobs_->SetStatusUpdate([q = queueManager_.get()](const std::string& id, queue::JobStatus status,
                                                   const std::optional<std::string>& prompt) {
    return q->UpdateStartedJob(id, status, prompt);
  });
  {
    core::MutexLock lock(mu_);
    refreshImageAPIClient();
    handClientsToService();
  }
  batch_.Start(config_, db_, *queueManager_);
  exchange_.Start(db_, imageFolder_, runtime);
  generation_.Start(config_, backend_, jobs_, *queueManager_, ctx_);
  history_.Start(db_, backend_);
  images_.Start(db_, imageFolder_, *imageManager_, runtime);
  lifecycle_.Start(queueManager_.get(), runtime, ctx_);
  presets_.Start(db_, runtime);
  upscale_.Start(config_, db_, *imageManager_, runtime, ctx_);
  SetOutstandingJobCounter([q = queueManager_.get()] { return q->GetJobCount(); });
  queueManager_->StartWorker();

  seedShowcaseOnFirstStart();

  spdlog::info("Application backend initialized");
}

bool App::beforeClose() {
  std::function<int()> counter;
  {
    core::MutexLock lock(counterMu_);
    counter = outstandingJobs_;
  }
  if (!counter) return false;
  int count = counter();
  if (count == 0) return false;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string id = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  if (runtime_) runtime_->Emit(core::events::kBeforeClose, {{"id", id}, {"count", count}});
  return true;
}

void App::shutdown() {
  upscale_.Stop();
  // Running jobs write to the database: they end before it closes.
  if (queueManager_) queueManager_->Stop();
  if (db_) db_->Close();
}

int App::RunningJobCount() const { return queueManager_ ? queueManager_->GetRunningCount() : 0; }

void App::handClientsToService() {
  if (!backend_) return;
  backend_->UpdateContext(ctx_);
  backend_->UpdateOllamaClient(std::make_shared<ports::OllamaAdapter>(ollamaClient_));
  backend_->UpdateImageAPIClient(
      imageAPIClient_ ? std::make_shared<ports::ImageAPIAdapter>(imageAPIClient_) : nullptr);
}

void App::SetOutstandingJobCounter(std::function<int()> counter) {
  core::MutexLock lock(counterMu_);
  outstandingJobs_ = std::move(counter);
}

void App::Bind(shell::Registry& registry) {
  lifecycle_.Bind(registry);
  bindConfig(registry);
  history_.Bind(registry);
  images_.Bind(registry);
  bindFolders(registry);
  presets_.Bind(registry);
  bindModels(registry);
  exchange_.Bind(registry);
  bindShowcase(registry);
  generation_.Bind(registry);
  batch_.Bind(registry);
  upscale_.Bind(registry);
  bindImageStore(registry);
}

}  // namespace brishka::app
