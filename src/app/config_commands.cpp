/*
 * Serves the settings page. A read hands out a masked copy of the current record, and a save
 * merges the page's record into it, passes the result on to the model clients and the queue, and
 * then writes it.
 */
#include "app/config_commands.h"

#include "app/model_clients.h"
#include "app/settings.h"
#include "config/config.h"
#include "queue/manager.h"
#include "shell/registry.h"

namespace brishka::app {

void ConfigCommands::Start(Settings& settings, ModelClients& clients, queue::Manager& queue) {
  settings_ = &settings;
  clients_ = &clients;
  queue_ = &queue;
}

config::Config ConfigCommands::GetConfig() {
  return config::Masked(settings_ ? *settings_->Get() : config::Config{});
}

Result<> ConfigCommands::SaveConfig(const AppConfig& received) {
  if (!settings_) return Fail("configuration not loaded");
  settings_->Update(
      [&](config::Config& next) { next = config::FromPage(received.value, next); },
      [&](const config::Config& before, const config::Config& after) {
        // A preload needs a changed, non-empty selection: going from "a" to "b" preloads "b",
        // while saving "b" again or clearing it preloads nothing.
        if (after.SelectedModel != before.SelectedModel && !after.SelectedModel.empty())
          clients_->Preload(clients_->Ollama(), after.SelectedModel);
        clients_->Reconnect();
        queue_->SetParallelism(after.MaxParallelJobs, after.ModelParallelism);
        queue_->SetOptimization(after.OptimizeQueue);
      });
  return settings_->Save();
}

void ConfigCommands::Bind(shell::Registry& r) {
  r.Add("GetConfig", [this] { return GetConfig(); });
  r.Add("SaveConfig", [this](const AppConfig& c) { return SaveConfig(c); });
}

}  // namespace brishka::app
