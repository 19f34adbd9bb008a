// App: the application object. It owns one instance of each backend component for the
// whole run, wires them together at start-up and shuts them down; the shell calls its
// three hooks. Each area of commands has a class of its own (app/<area>_commands.h)
// that takes only the components it uses from startup and registers its own commands;
// Bind registers them all.
//
// Threads: the shell runs every command on a thread of its own, so commands run
// concurrently. The configuration changes one at a time and is saved apart from that
// (app/settings.h); the model clients have their lock (app/model_clients.h); the
// outstanding-job counter has a lock of its own, since the close protocol asks it on
// the window's thread. No lock of App is held during a model request, a database call
// or a configuration save.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/batch_commands.h"
#include "app/config_commands.h"
#include "app/exchange_commands.h"
#include "app/folder_commands.h"
#include "app/generation_commands.h"
#include "app/history_commands.h"
#include "app/image_commands.h"
#include "app/image_store_commands.h"
#include "app/library_commands.h"
#include "app/lifecycle_commands.h"
#include "app/model_clients.h"
#include "app/model_commands.h"
#include "app/preset_commands.h"
#include "app/settings.h"
#include "app/showcase_commands.h"
#include "app/upscale_commands.h"
#include "core/context.h"
#include "core/mutex.h"

namespace brishka::backend {
class JobProcessor;
class Library;
class Service;
}  // namespace brishka::backend
namespace brishka::config {
class ImageFolder;
class SecretStore;
}  // namespace brishka::config
namespace brishka::database {
class Database;
}
namespace brishka::imaging {
class Manager;
}
namespace brishka::queue {
class Manager;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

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

  // The areas, for callers in this process (tests).
  BatchCommands& batch() { return batch_; }
  ConfigCommands& config() { return config_; }
  ExchangeCommands& exchange() { return exchange_; }
  FolderCommands& folders() { return folders_; }
  GenerationCommands& generation() { return generation_; }
  HistoryCommands& history() { return history_; }
  ImageCommands& images() { return images_; }
  ImageStoreCommands& imageStore() { return imageStore_; }
  LibraryCommands& library() { return library_commands_; }
  LifecycleCommands& lifecycle() { return lifecycle_; }
  ModelCommands& models() { return models_; }
  PresetCommands& presets() { return presets_; }
  ShowcaseCommands& showcase() { return showcase_; }
  UpscaleCommands& upscale() { return upscale_; }

  // "dev" when built without a version.
  std::string GetVersion() const { return lifecycle_.GetVersion(); }
  // Jobs running now; 0 before the queue starts. For the window's title, not bound.
  int RunningJobCount() const;

  // The database handle, or null when it could not be opened at start-up. Set before
  // the first command runs and never replaced, so it may be read without a lock.
  std::shared_ptr<database::Database> db() const { return db_; }
  // Where the images live, for everything that serves or writes image files; exists
  // from construction (start-up sets it from the configuration) and is never replaced.
  std::shared_ptr<config::ImageFolder> imageFolder() const { return imageFolder_; }

  // Keeps API keys in `store` instead of the default secret store (tests); call before
  // startup.
  void SetSecretStoreForTesting(std::shared_ptr<config::SecretStore> store);
  // How many jobs are pending, translating or running. The close protocol asks it;
  // the job queue answers once it exists (tests put a double here).
  void SetOutstandingJobCounter(std::function<int()> counter) EXCLUDES(counterMu_);

 private:
  // Clears what interrupted writes left in the image, data and configuration folders.
  void removeStrayTemporaryFiles();
  // The counter's answer; 0 while there is none.
  int outstandingJobs() EXCLUDES(counterMu_);

  shell::Runtime* runtime_ = nullptr;  // set by startup, valid until shutdown returns
  Settings settings_;
  ModelClients clients_{settings_.shared()};
  // Set by startup before the first command runs, never replaced: read without a lock.
  std::shared_ptr<database::Database> db_;  // null when it could not be opened
  const std::shared_ptr<config::ImageFolder> imageFolder_;
  std::unique_ptr<imaging::Manager> imageManager_;
  std::shared_ptr<backend::Service> backend_;
  std::shared_ptr<backend::Library> library_;    // null without a database
  std::shared_ptr<backend::JobProcessor> jobs_;  // what the queue's jobs do

  // Asked by the close protocol on the window's thread: under a lock of its own.
  core::Mutex counterMu_;
  std::function<int()> outstandingJobs_ GUARDED_BY(counterMu_);

  // The areas; each gets its components from startup.
  BatchCommands batch_;
  ConfigCommands config_;
  ExchangeCommands exchange_;
  FolderCommands folders_;
  GenerationCommands generation_;
  HistoryCommands history_;
  ImageCommands images_;
  ImageStoreCommands imageStore_;
  LibraryCommands library_commands_;
  LifecycleCommands lifecycle_;
  ModelCommands models_;
  PresetCommands presets_;
  ShowcaseCommands showcase_;
  UpscaleCommands upscale_;

  // Declared last so it goes first: its destructor joins the job threads, which use
  // the members above. Set by startup, never replaced: read without a lock.
  std::unique_ptr<queue::Manager> queueManager_;
};

}  // namespace brishka::app
