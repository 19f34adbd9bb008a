// App: the application object. The page talks only to it: every command bound in
// Bind() is one of its methods. It owns one instance of each backend component for the
// whole run and wires them together at start-up; the shell calls its three hooks.
//
// Threads: the shell runs every command on a thread of its own, so methods run
// concurrently. `mu_` guards replacing the configuration, the model list cache and the
// active folder reads and writes; it may be held while a component's own lock is
// taken, never the other way round, and never during a request to a model server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/records.h"
#include "config/config.h"
#include "core/context.h"
#include "imaging/manager.h"
#include "shell/registry.h"
#include "shell/runtime.h"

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

  // Image file commands (commands_images.cpp).
  // SaveGeneratedImage answers [relative path, BlurHash].
  Result<std::pair<std::string, std::string>> SaveGeneratedImage(const std::string& base64,
                                                                 const std::string& prompt);
  Result<> SaveImageAs(int id, const std::string& target_path);
  Result<std::string> OpenImageSaveFileDialog(const std::string& default_name);
  // Deletes an image file (a path relative to the image folder, or a full path inside
  // it); refuses any path outside the image folder.
  Result<> DeleteGeneratedImage(const std::string& filename);

  // The stored relative file name of an image row (`Filename`); SaveImageAs reads it.
  // The database wiring sets it; until then SaveImageAs answers "database not
  // initialized".
  void SetImageFileLookup(std::function<Result<std::string>(int id)> lookup);

  // How many jobs are pending, translating or running. The close protocol asks it;
  // the job queue answers once it exists (tests put a double here).
  void SetOutstandingJobCounter(std::function<int()> counter);

 private:
  void bindLifecycle(shell::Registry& r);
  void bindConfig(shell::Registry& r);
  void bindImages(shell::Registry& r);

  std::string version_;
  shell::Runtime* runtime_ = nullptr;  // set by startup, valid until shutdown returns
  core::Context ctx_ = core::Context::Background();
  std::shared_ptr<config::Shared> config_ = std::make_shared<config::Shared>();

  std::unique_ptr<imaging::Manager> imageManager_;  // set by startup (step 6)

  std::mutex mu_;
  std::vector<std::string> modelsCache_;                  // guarded by mu_
  std::chrono::system_clock::time_point modelsCacheTime_;  // guarded by mu_
  std::function<int()> outstandingJobs_;                  // guarded by mu_
  std::function<Result<std::string>(int)> imageFileLookup_;  // guarded by mu_

  std::mutex threads_mu_;
  std::vector<std::jthread> background_;  // delayed quits; joined on destruction
};

}  // namespace brishka::app
