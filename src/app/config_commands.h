// ConfigCommands: the settings pages read and replace the configuration.
//
// App makes it empty and hands it its components at start-up; until then GetConfig
// answers the defaults and SaveConfig "configuration not loaded". A save publishes the
// new record and its clients at once and writes it afterwards (see app/settings.h), so
// the commands may run on any thread, concurrently.
#pragma once

#include "app/records.h"
#include "core/error.h"

namespace brishka::queue {
class Manager;
}
namespace brishka::shell {
class Registry;
}

namespace brishka::app {

class ModelClients;
class Settings;

class ConfigCommands {
 public:
  // Called once by App::startup, before any command runs; the arguments outlive this
  // object's commands.
  void Start(Settings& settings, ModelClients& clients, queue::Manager& queue);
  void Bind(shell::Registry& r);

  // The keys set show as the mask (config::Masked).
  config::Config GetConfig();
  // Replaces the configuration with the page's record (config::FromPage) and preloads a
  // newly selected model. A failed write keeps the new record in memory for this run.
  Result<> SaveConfig(const AppConfig& received);

 private:
  // Set by Start, never replaced: read without a lock.
  Settings* settings_ = nullptr;
  ModelClients* clients_ = nullptr;
  queue::Manager* queue_ = nullptr;
};

}  // namespace brishka::app
