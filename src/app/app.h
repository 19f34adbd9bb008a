// App: the application object. It owns one instance of each backend component for the
// whole run, wires them together at start-up and shuts them down; the shell calls its
// three hooks. Bind() registers every command the page calls: the areas with a class of
// their own (history, images, presets, exchange: each takes only the components it
// uses) register theirs, and the remaining commands are still methods of App.
//
// Threads: the shell runs every command on a thread of its own, so methods run
// concurrently. `mu_` guards replacing the configuration, the clients and the model
// list cache; it may be held while a component's own lock is taken, never the other
// way round, and never during a request to a model server, a database call or a
// configuration save (the keyring may take seconds to answer). Saves are ordered by
// `saveMu_` alone, and each writes the latest published configuration.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_recipe_info.h"
#include "app/batch_commands.h"
#include "app/exchange_commands.h"
#include "app/generation_commands.h"
#include "app/history_commands.h"
#include "app/image_commands.h"
#include "app/lifecycle_commands.h"
#include "app/preset_commands.h"
#include "app/upscale_commands.h"
#include "app/records.h"
#include "backend/jobs.h"
#include "backend/service.h"
#include "config/config.h"
#include "config/image_folder.h"
#include "config/secret_store.h"
#include "core/context.h"
#include "core/mutex.h"
#include "database/database.h"
#include "models/image_details.h"
#include "imaging/manager.h"
#include "imageapi/client.h"
#include "imagestore/imagestore.h"
#include "ollama/client.h"
#include "ports/adapters.h"
#include "queue/manager.h"
#include "variables/variables.h"
#include "shell/registry.h"
#include "shell/runtime.h"
#include "upscale/check.h"
#include "upscale/upscaler.h"

namespace brishka::app {

// The fixed recommended model per task.
const std::map<std::string, std::string>& RecommendedModels();

class App {
 public:
  explicit App(std::string version);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hooks called by the shell.
  void startup(shell::Runtime& runtime, core::Context ctx);
  bool beforeClose();
  void shutdown();

  // Registers every bound command.
  void Bind(shell::Registry& registry);

  // The areas that have their own class, for callers in this process (tests).
  BatchCommands& batch() { return batch_; }
  ExchangeCommands& exchange() { return exchange_; }
  GenerationCommands& generation() { return generation_; }
  HistoryCommands& history() { return history_; }
  ImageCommands& images() { return images_; }
  LifecycleCommands& lifecycle() { return lifecycle_; }
  PresetCommands& presets() { return presets_; }
  UpscaleCommands& upscale() { return upscale_; }

  // "dev" when built without a version.
  std::string GetVersion() const { return lifecycle_.GetVersion(); }
  // Jobs running now; 0 before the queue starts. For the window's title, not bound.
  int RunningJobCount() const;

  // Configuration commands.
  config::Config GetConfig();
  Result<> SaveConfig(const AppConfig& received);

  // Folders and the active folder (commands_folders.cpp).
  Result<std::vector<database::Folder>> ListFolders();
  Result<database::Folder> CreateFolder(const std::string& name);
  Result<> RenameFolder(std::int64_t id, const std::string& name);
  Result<> DeleteFolder(std::int64_t id);
  Result<> SetActiveFolder(std::int64_t id);
  int GetActiveFolderID();

  // The database handle, or null when it could not be opened at start-up. Set before
  // the first command runs and never replaced, so it may be read without a lock.
  std::shared_ptr<database::Database> db() const { return db_; }
  // Where the images live, for everything that serves or writes image files; exists
  // from construction (start-up sets it from the configuration) and is never replaced.
  std::shared_ptr<config::ImageFolder> imageFolder() const { return imageFolder_; }
  // Model discovery, connection checks and prompt tools (commands_models.cpp). Errors
  // are the clients' own (ollama/client.h, imageapi/client.h) or the plain texts there.
  Result<std::vector<std::string>> ListModels();
  Result<std::vector<std::string>> ListModelsForTask(const std::string& task, const std::string& url,
                                                     const std::string& key);
  Result<std::vector<ModelCapabilities>> GetModelCapabilities();
  Result<ollama::ShowModelResponse> GetModelDetails(const std::string& model);
  OllamaStatus CheckOllamaConnection();
  Result<std::vector<std::string>> CheckOllamaConnectionWithParams(const std::string& url,
                                                                   const std::string& key);
  Result<std::vector<std::string>> CheckImageAPIConnection(const std::string& url,
                                                           const std::string& key);
  // Blocks until the download ends; progress goes out as "model-pull-progress" events.
  Result<> PullModel(const std::string& model);
  // Returns at once; the request runs on a background thread.
  void PreloadModel(const std::string& model);
  Result<std::string> OptimizePrompt(const std::string& prompt, const std::string& model);
  Result<std::string> TranslatePrompt(const std::string& text, const std::string& model);
  Result<std::string> AnalyzeImage(const std::string& image);
  std::map<std::string, std::string> GetRecommendedModels();

  // Adds the built-in recipes not yet present and answers how many were added; sends
  // "folders_updated" when any was (commands_showcase.cpp). Imports run one at a time.
  Result<int> ImportShowcaseRecipes();
  // The image folder and its move (commands_imagestore.cpp). A move runs on the calling
  // thread, refuses while jobs or an upscale run, and keeps the image writer idle
  // meanwhile; progress goes out as "image-store:progress" events.
  Result<imagestore::ImageStoreInfo> GetImageStoreInfo();
  Result<std::string> SelectImageStoreDirectory();
  Result<imagestore::ImageStoreInfo> MoveImageStore(const std::string& target);
  // Replaces the rename and file copy of a move (tests).
  void SetImageStoreMoveHooksForTesting(imagestore::MoveHooks hooks);
  // Keeps API keys in `store` instead of the default secret store (tests); call before
  // startup.
  void SetSecretStoreForTesting(std::shared_ptr<config::SecretStore> store);

  // How many jobs are pending, translating or running. The close protocol asks it;
  // the job queue answers once it exists (tests put a double here).
  void SetOutstandingJobCounter(std::function<int()> counter);

 private:
  void bindConfig(shell::Registry& r);
  void bindFolders(shell::Registry& r);
  void bindModels(shell::Registry& r);
  void bindShowcase(shell::Registry& r);
  // Imports the showcase once into a new installation and records that in the
  // configuration (last step of startup). Never fails start-up; problems are logged.
  void seedShowcaseOnFirstStart();
  // The service's ports over the current clients.
  void handClientsToService() REQUIRES(mu_);
  void bindImageStore(shell::Registry& r);

  // Writes the configuration published last to the file and the secret store. Takes
  // only saveMu_, so a slow keyring delays no other command.
  Result<> persistConfig();

  // Rebuilds the image API client from the configuration.
  void refreshImageAPIClient() REQUIRES(mu_);
  // The image API server's model names ("openai/..."), or none when it is off or fails.
  std::vector<std::string> imageAPIModels();
  // The current Ollama client (made on first use when start-up has not run).
  std::shared_ptr<ollama::Client> ollamaClient() EXCLUDES(mu_);
  // Sends a preload on a background thread. Takes no lock of App.
  void startPreload(std::shared_ptr<ollama::Client> client, const std::string& model);
  // Empties the model list cache; a list fetched before this is then not stored.
  void clearModelsCache() REQUIRES(mu_);

  shell::Runtime* runtime_ = nullptr;  // set by startup, valid until shutdown returns
  core::Context ctx_ = core::Context::Background();
  std::shared_ptr<config::Shared> config_ = std::make_shared<config::Shared>();
  std::shared_ptr<database::Database> db_;  // written once by startup; closed by shutdown

  const std::shared_ptr<config::ImageFolder> imageFolder_ =
      std::make_shared<config::ImageFolder>();
  std::unique_ptr<imaging::Manager> imageManager_;  // set by startup (step 6)

  // The areas with their own class; each gets its components from startup.
  BatchCommands batch_;
  ExchangeCommands exchange_;
  GenerationCommands generation_;
  HistoryCommands history_;
  ImageCommands images_;
  LifecycleCommands lifecycle_;
  PresetCommands presets_;
  UpscaleCommands upscale_;

  std::shared_ptr<config::SecretStore> secrets_;  // set before startup; null: the default
  core::Mutex saveMu_;  // orders configuration saves; nothing else is done under it
  // Orders SetActiveFolder against DeleteFolder, so the active folder always exists.
  core::Mutex folderMu_;

  core::Mutex mu_;
  std::vector<std::string> modelsCache_ GUARDED_BY(mu_);
  std::chrono::system_clock::time_point modelsCacheTime_ GUARDED_BY(mu_);
  // Asked by the close protocol on the window's thread: under a lock of its own.
  core::Mutex counterMu_;
  std::function<int()> outstandingJobs_ GUARDED_BY(counterMu_);
  std::uint64_t modelsCacheGeneration_ GUARDED_BY(mu_) = 0;  // bumped on clear
  std::shared_ptr<ollama::Client> ollamaClient_ GUARDED_BY(mu_);
  std::shared_ptr<const imageapi::Client> imageAPIClient_ GUARDED_BY(mu_);  // null when off

  core::Mutex showcaseMu_;  // serialises showcase imports
  // Set by startup before the queue's worker starts, never replaced: read without a lock.
  std::shared_ptr<backend::Service> backend_;
  std::shared_ptr<backend::JobProcessor> jobs_;  // what the queue's jobs do

  core::Mutex threads_mu_;
  struct Preload {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;  // captures only its client and model name
  };
  std::vector<Preload> preloads_ GUARDED_BY(threads_mu_);  // finished ones are reaped

  // Declared last so it goes first: its destructor joins the job threads, which use
  // the members above. Set by startup, never replaced: read without a lock.
  std::unique_ptr<queue::Manager> queueManager_;
  imagestore::MoveHooks moveHooks_;  // set by tests before any move; read without a lock
};

}  // namespace brishka::app
