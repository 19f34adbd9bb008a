/*
 * Puts the application together at start-up and takes it down at the end. Settings load first
 * because the image folder and the queue's limits come from them. The database, image manager,
 * queue, service and job processor follow, and then each command area receives the components it
 * works with. The queue and the job processor call each other, so the worker starts only when both
 * exist. The close check goes through a replaceable counter, and shutdown ends the work in
 * progress before the database closes.
 */
#include "app/app.h"

#include <spdlog/spdlog.h>

#include "backend/jobs.h"
#include "backend/library.h"
#include "backend/service.h"
#include "config/config.h"
#include "config/image_folder.h"
#include "core/event_names.h"
#include "core/files.h"
#include "core/paths.h"
#include "database/database.h"
#include "imaging/manager.h"
#include "ports/adapters.h"
#include "queue/manager.h"
#include "shell/runtime.h"

namespace brishka::app {

App::App(std::string version)
    : imageFolder_(std::make_shared<config::ImageFolder>()), lifecycle_(std::move(version)) {}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
App::~App() = default;

void App::startup(shell::Runtime& runtime, core::Context ctx) {
  runtime_ = &runtime;

  settings_.Load();
  // Components get this shared handle instead of a copy of the values, so they can ask for the
  // configuration each time they need it.
  auto configuration = settings_.shared();
  imageFolder_->Set(settings_.Get()->ImageDir);
  // Runs after the image folder is set, since that folder is one of those swept, and before the
  // database opens.
  removeStrayTemporaryFiles();

  // A database that does not open is logged and start-up goes on with db_ null. Everything below
  // has to accept that: library_ stays null and no importer is made.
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

  imageManager_ = std::make_unique<imaging::Manager>(ctx, imageFolder_);

  // The queue, then the service it hands its jobs to. The worker starts last, so jobs
  // kept from the previous run find the service in place.
  auto emit = [this](const std::string& name, const nlohmann::json& data) {
    if (runtime_) runtime_->Emit(name, data);
  };
  auto cfg = settings_.Get();
  queueManager_ = std::make_unique<queue::Manager>(
      ctx,
      [this](core::Context jobCtx, const queue::Job& job) { return jobs_->Process(jobCtx, job); },
      emit);
  // Limits are applied before saved jobs load and the worker starts, so the first job already runs
  // under them.
  queueManager_->SetParallelism(cfg->MaxParallelJobs, cfg->ModelParallelism);
  queueManager_->SetOptimization(cfg->OptimizeQueue);
  if (auto loaded = queueManager_->LoadSaved(); !loaded)
    spdlog::error("Failed to load saved queue: {}", loaded.error().Text());
  else if (*loaded > 0)
    spdlog::info("Queue: restored {} saved jobs", *loaded);

  auto imageFiles = std::make_shared<ports::ImagingAdapter>(*imageManager_);
  backend_ =
      std::make_shared<backend::Service>(ctx, configuration, db_, nullptr, nullptr, imageFiles);
  if (db_) library_ = std::make_shared<backend::Library>(db_, imageFiles);
  jobs_ = std::make_shared<backend::JobProcessor>(backend_, configuration, db_, emit);
  // The raw queue pointer stays good for running jobs: queueManager_ is never replaced, and its
  // destructor joins the job threads.
  jobs_->SetStatusUpdate([q = queueManager_.get()](const std::string& id, queue::JobStatus status,
                                                   const std::optional<std::string>& prompt) {
    return q->UpdateStartedJob(id, status, prompt);
  });
  jobs_->SetProgressUpdate(
      [q = queueManager_.get()](const std::string& id, const generation::Progress& progress) {
        q->ReportProgress(id, progress);
      });
  clients_.Start(ctx, backend_);

  // Goes through outstandingJobs() and not straight to the queue, so these areas also see a
  // counter that is swapped later.
  auto outstanding = [this] { return outstandingJobs(); };
  batch_.Start(configuration, db_, *queueManager_);
  config_.Start(settings_, clients_, *queueManager_);
  exchange_.Start(db_, imageFolder_, runtime);
  folders_.Start(db_, settings_);
  generation_.Start(configuration, backend_, jobs_, *queueManager_, ctx);
  history_.Start(db_, library_);
  images_.Start(library_, imageFolder_, *imageManager_, runtime);
  imageStore_.Start(imageFolder_, settings_, runtime, outstanding,
                    [this] { return upscale_.Upscaling(); });
  library_commands_.Start(
      library_, db_ ? std::make_shared<library::Importer>(db_, *imageManager_) : nullptr, runtime);
  lifecycle_.Start(queueManager_.get(), runtime, ctx);
  models_.Start(clients_, configuration, outstanding, runtime);
  presets_.Start(db_, runtime);
  showcase_.Start(db_, settings_, runtime);
  upscale_.Start(configuration, db_, *imageManager_, runtime, ctx);
  // Replaces any counter set earlier, so a test double has to be installed after startup.
  SetOutstandingJobCounter([q = queueManager_.get()] { return q->GetJobCount(); });
  queueManager_->StartWorker();

  showcase_.SeedOnFirstStart();

  spdlog::info("Application backend initialized");
}

// A write cut short by a crash or a kill leaves its temporary file beside the target;
// this copy holds the single-copy lock and has not started writing yet, so none of them
// is in use.
void App::removeStrayTemporaryFiles() {
  std::vector<std::filesystem::path> folders{imageFolder_->Path()};
  // A folder that cannot be determined is left out, and the others are still swept.
  if (auto data = core::DataDir()) folders.push_back(*data);
  if (auto config = core::UserConfigDir()) folders.push_back(*config / "brishka");
  for (const auto& folder : folders)
    if (int n = core::RemoveStrayTemporaryFiles(folder, true); n > 0)
      spdlog::info("Removed {} unfinished temporary files in {}", n, folder.string());
}

int App::outstandingJobs() {
  // Calling a copy lets SetOutstandingJobCounter replace the original while the count is being
  // taken.
  std::function<int()> counter;
  {
    core::MutexLock lock(counterMu_);
    counter = outstandingJobs_;
  }
  // Asked outside the lock: the counter takes the queue's own lock.
  return counter ? counter() : 0;
}

// True holds the close back. The count is read once, so the decision and the number sent to the
// page agree: with 2 jobs the event carries 2, with 0 no event is sent.
bool App::beforeClose() {
  int count = outstandingJobs();
  if (count == 0) return false;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Sent as text because nanoseconds since the epoch take 19 digits, more than a JavaScript number
  // holds exactly.
  std::string id = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  if (runtime_) runtime_->Emit(core::events::kBeforeClose, {{"id", id}, {"count", count}});
  return true;
}

// The null checks cover a run where startup was never called, and for db_ also one where the
// database did not open.
void App::shutdown() {
  upscale_.Stop();
  // Running jobs write to the database: they end before it closes.
  if (queueManager_) queueManager_->Stop();
  if (db_) db_->Close();
}

int App::RunningJobCount() const { return queueManager_ ? queueManager_->GetRunningCount() : 0; }

void App::SetSecretStoreForTesting(std::shared_ptr<config::SecretStore> store) {
  settings_.SetSecretStore(std::move(store));
}

// Takes effect from the next count; an empty function makes the count 0.
void App::SetOutstandingJobCounter(std::function<int()> counter) {
  core::MutexLock lock(counterMu_);
  outstandingJobs_ = std::move(counter);
}

// Needs no components yet, so it may come before or after startup; the test fixtures do both.
void App::Bind(shell::Registry& registry) {
  lifecycle_.Bind(registry);
  config_.Bind(registry);
  history_.Bind(registry);
  images_.Bind(registry);
  folders_.Bind(registry);
  presets_.Bind(registry);
  models_.Bind(registry);
  exchange_.Bind(registry);
  showcase_.Bind(registry);
  generation_.Bind(registry);
  batch_.Bind(registry);
  upscale_.Bind(registry);
  imageStore_.Bind(registry);
  library_commands_.Bind(registry);
}

}  // namespace brishka::app
