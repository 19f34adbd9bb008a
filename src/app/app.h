// App: the application object. The page talks only to it: every command bound in
// Bind() is one of its methods. It owns one instance of each backend component for the
// whole run and wires them together at start-up; the shell calls its three hooks.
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
#include "app/records.h"
#include "backend/jobs.h"
#include "backend/service.h"
#include "config/config.h"
#include "config/secret_store.h"
#include "core/context.h"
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

  // Lifecycle commands.
  std::string GetVersion() const;
  void LogInfo(const std::string& message);
  void LogError(const std::string& message);
  void CloseResponse(const std::string& id, bool keep);
  std::string Greet(const std::string& name);

  // Configuration commands.
  config::Config GetConfig();
  Result<> SaveConfig(const AppConfig& received);

  // History commands (commands_history.cpp). GetHistory, SearchHistory and
  // DeletePromptHistory answer the ERR_DATABASE error without a database; every other
  // database command answers "database not initialized".
  Result<std::vector<models::ImageDetails>> GetHistory();
  Result<std::vector<models::ImageDetails>> SearchHistory(const std::string& query);
  Result<std::vector<database::PromptHistoryEntry>> GetPromptHistory();
  Result<std::int64_t> AddPromptToHistory(const database::AddPromptToHistoryParams& p);
  Result<> UpdatePromptHistory(const database::UpdatePromptHistoryParams& p);
  Result<> DeletePromptHistory(std::int64_t id);
  Result<> MovePromptHistoryToFolder(std::int64_t id, std::int64_t folderID);
  Result<> BulkMovePromptHistoryToFolder(const std::vector<std::int64_t>& ids, std::int64_t folderID);
  Result<> AddHistoryTag(std::int64_t id, const std::string& tag);
  Result<> RemoveHistoryTag(std::int64_t id, const std::string& tag);
  Result<> BulkAddTag(const std::vector<std::int64_t>& ids, const std::string& tag);
  Result<> BulkRemoveTag(const std::vector<std::int64_t>& ids, const std::string& tag);

  // Image rows with their file path and URL (commands_images.cpp).
  Result<database::GeneratedImage> GetImage(std::int64_t id);
  Result<std::vector<database::GeneratedImage>> GetImagesForHistoryID(std::int64_t historyID);

  // Folders and the active folder (commands_folders.cpp).
  Result<std::vector<database::Folder>> ListFolders();
  Result<database::Folder> CreateFolder(const std::string& name);
  Result<> RenameFolder(std::int64_t id, const std::string& name);
  Result<> DeleteFolder(std::int64_t id);
  Result<> SetActiveFolder(std::int64_t id);
  int GetActiveFolderID();

  // Brand anchors and image sizes (commands_presets.cpp).
  Result<std::vector<database::BrandAnchor>> GetBrandAnchors();
  Result<> AddBrandAnchor(const std::string& name, const std::string& prompt,
                          const std::string& group, bool favorite, bool enabled);
  Result<> UpdateBrandAnchor(std::int64_t id, const std::string& name, const std::string& prompt,
                             const std::string& group, bool favorite, bool enabled);
  Result<> DeleteBrandAnchor(std::int64_t id);
  Result<std::vector<database::ImageSize>> GetImageSizes();
  Result<> AddImageSize(const std::string& name, int width, int height, bool enabled);
  Result<> UpdateImageSize(std::int64_t id, const std::string& name, int width, int height,
                           bool enabled);
  Result<> DeleteImageSize(std::int64_t id);

  // The database handle, or null when it could not be opened at start-up. Set before
  // the first command runs and never replaced, so it may be read without a lock.
  std::shared_ptr<database::Database> db() const { return db_; }
  // Image file commands (commands_image_files.cpp).
  // SaveGeneratedImage answers [relative path, BlurHash].
  Result<std::pair<std::string, std::string>> SaveGeneratedImage(const std::string& base64,
                                                                 const std::string& prompt);
  Result<> SaveImageAs(int id, const std::string& target_path);
  Result<std::string> OpenImageSaveFileDialog(const std::string& default_name);
  // Deletes an image file (a path relative to the image folder, or a full path inside
  // it); refuses any path outside the image folder.
  Result<> DeleteGeneratedImage(const std::string& filename);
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

  // History exchange (commands_exchange.cpp). The export fails "database not
  // initialized" without a database, the imports with the ERR_DATABASE error; the file
  // commands refuse an empty path with "no path provided". Imports run one at a time.
  Result<std::string> ExportHistoryAsJSON();
  Result<> ExportHistoryToFile(const std::string& path);
  Result<std::string> ImportHistoryFromJSON(const std::string& text);
  Result<std::string> ImportHistoryFromFile(const std::string& path);
  Result<std::string> ImportHistory(const std::vector<database::PromptHistoryEntry>& entries);
  // Native dialogs; "" when the user cancels, an error in headless mode.
  Result<std::string> OpenHistorySaveFileDialog(const std::string& default_name);
  Result<std::string> OpenJsonFileDialog();
  // Archives in the home folder; each answers the archive's full path.
  Result<std::string> GenerateHistoryZip();
  Result<std::string> GenerateHistoryItemZip(std::int64_t id);

  // Adds the built-in recipes not yet present and answers how many were added; sends
  // "folders_updated" when any was (commands_showcase.cpp). Imports run one at a time.
  Result<int> ImportShowcaseRecipes();
  // Generation and analysis through the queue (commands_generation.cpp). Without a
  // started queue the queuing commands fail with "job queue not started".
  Result<std::string> QueueGenerateImage(const queue::GenerationParams& params);
  Result<std::string> QueueAnalyzeImage(const std::string& image, const std::string& mode,
                                        const std::string& styleName);
  std::vector<queue::Job> GetQueueState();
  // Jobs running now; 0 before the queue starts. For the window's title, not bound.
  int RunningJobCount() const;
  void RemoveQueueJob(const std::string& jobId);
  // The generation service's operations, forwarded (commands_generation.cpp).
  Result<backend::GenerateImageResponse> GenerateImage(const queue::GenerationParams& params);
  Result<models::ImageDetails> GetImageDetails(std::int64_t id);
  Result<> DeleteSingleImage(std::int64_t id);
  Result<backend::StatisticsResponse> GetStatistics();
  Result<backend::ImageStats> GetTotalImageStats();
  // Prompt variables and batches (commands_batch.cpp).
  std::vector<variables::DetectedVariable> DetectVariables(const std::string& prompt);
  Result<std::vector<std::string>> GenerateBatchImages(const queue::GenerationParams& params,
                                                       const variables::BatchVars& vars);
  Result<std::vector<std::string>> GenerateBatchImagesAs(const queue::GenerationParams& params,
                                                         const variables::BatchVars& vars,
                                                         const std::string& mode,
                                                         std::int64_t recipeId);
  BatchRecipeInfo FindBatchRecipeForPrompt(const std::string& prompt);

  // Upscaling (commands_upscale.cpp): one background job at a time, reported through
  // "upscale:*" events. CheckUpscaleServer never fails.
  Result<> UpscaleImage(std::int64_t imageID, int scale);
  std::optional<upscale::ActiveUpscaleJob> GetActiveUpscaleJob();
  upscale::UpscaleCapabilities GetUpscaleCapabilities();
  nlohmann::json CheckUpscaleServer(const std::string& url);
  // Replaces the upscale job's time limits (tests); call before the first upscale.
  void SetUpscaleTimingForTesting(upscale::Timing timing);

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
  void bindLifecycle(shell::Registry& r);
  void bindConfig(shell::Registry& r);
  void bindHistory(shell::Registry& r);
  void bindHistoryPages(shell::Registry& r);  // commands_history_pages.cpp
  void bindImages(shell::Registry& r);
  void bindFolders(shell::Registry& r);
  void bindPresets(shell::Registry& r);
  void bindImageFiles(shell::Registry& r);
  void bindModels(shell::Registry& r);
  void bindExchange(shell::Registry& r);
  void bindShowcase(shell::Registry& r);
  // Imports the showcase once into a new installation and records that in the
  // configuration (last step of startup). Never fails start-up; problems are logged.
  void seedShowcaseOnFirstStart();
  void bindGeneration(shell::Registry& r);
  void bindBatch(shell::Registry& r);
  // The service's ports over the current clients. Caller holds mu_.
  void handClientsToService();
  void bindUpscale(shell::Registry& r);
  void bindImageStore(shell::Registry& r);
  // The upscale job holder, made on first use; null before start-up.
  upscale::Upscaler* upscaler();
  // Cancels a running upscale and waits for it (shutdown).
  void stopUpscaler();

  // Writes the configuration published last to the file and the secret store. Takes
  // only saveMu_, so a slow keyring delays no other command.
  Result<> persistConfig();

  // Rebuilds the image API client from the configuration. Caller holds mu_.
  void refreshImageAPIClient();
  // The image API server's model names ("openai/..."), or none when it is off or fails.
  std::vector<std::string> imageAPIModels();
  // The current Ollama client (made on first use when start-up has not run).
  std::shared_ptr<ollama::Client> ollamaClient();
  // Sends a preload on a background thread. Takes no lock of App.
  void startPreload(std::shared_ptr<ollama::Client> client, const std::string& model);
  // Empties the model list cache; a list fetched before this is then not stored. Caller
  // holds mu_.
  void clearModelsCache();

  std::string version_;
  shell::Runtime* runtime_ = nullptr;  // set by startup, valid until shutdown returns
  core::Context ctx_ = core::Context::Background();
  std::shared_ptr<config::Shared> config_ = std::make_shared<config::Shared>();
  std::shared_ptr<database::Database> db_;  // written once by startup; closed by shutdown

  std::unique_ptr<imaging::Manager> imageManager_;  // set by startup (step 6)

  std::shared_ptr<config::SecretStore> secrets_;  // set before startup; null: the default
  std::mutex saveMu_;  // orders configuration saves; nothing else is done under it
  // Orders SetActiveFolder against DeleteFolder, so the active folder always exists.
  std::mutex folderMu_;

  std::mutex mu_;
  std::vector<std::string> modelsCache_;                  // guarded by mu_
  std::chrono::system_clock::time_point modelsCacheTime_;  // guarded by mu_
  // Asked by the close protocol on the window's thread: under a lock of its own.
  std::mutex counterMu_;
  std::function<int()> outstandingJobs_;                  // guarded by counterMu_
  std::uint64_t modelsCacheGeneration_ = 0;                // guarded by mu_; bumped on clear
  std::shared_ptr<ollama::Client> ollamaClient_;           // guarded by mu_
  std::shared_ptr<const imageapi::Client> imageAPIClient_;  // guarded by mu_; null when off

  // Serialise history imports and showcase imports. importMu_ stands in for the
  // generation service's lock until that service runs the import.
  std::mutex importMu_;
  std::mutex showcaseMu_;
  // Set by startup before the queue's worker starts, never replaced: read without a lock.
  std::shared_ptr<backend::Service> backend_;
  std::shared_ptr<backend::JobProcessor> jobs_;  // what the queue's jobs do

  std::mutex threads_mu_;
  // Delayed quits: each ends within a second (or when the application context ends),
  // and a page answers a held-back close only a few times, so they are simply kept
  // until the application object goes and joins them.
  std::vector<std::jthread> background_;
  struct Preload {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;  // captures only its client and model name
  };
  std::vector<Preload> preloads_;  // guarded by threads_mu_; finished ones are reaped

  // Declared last so it goes first: its destructor joins the job threads, which use
  // the members above. Set by startup, never replaced: read without a lock.
  std::unique_ptr<queue::Manager> queueManager_;
  std::mutex upscale_mu_;
  upscale::Timing upscaleTiming_;              // guarded by upscale_mu_
  std::unique_ptr<upscale::Upscaler> upscaler_;  // guarded by upscale_mu_; made on first use
  imagestore::MoveHooks moveHooks_;  // set by tests before any move; read without a lock
};

}  // namespace brishka::app
