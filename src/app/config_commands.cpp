#include "app/config_commands.h"

#include "app/model_clients.h"
#include "app/settings.h"
#include "config/config.h"
#include "core/strings.h"
#include "queue/manager.h"
#include "shell/registry.h"

namespace brishka::app {

void ConfigCommands::Start(Settings& settings, ModelClients& clients, queue::Manager& queue) {
  settings_ = &settings;
  clients_ = &clients;
  queue_ = &queue;
}

config::Config ConfigCommands::GetConfig() {
  config::Config copy = settings_ ? *settings_->Get() : config::Config{};
  for (const auto& s : config::kSecretFields)
    if (!(copy.*s.field).empty()) copy.*s.field = config::kMask;
  return copy;
}

Result<> ConfigCommands::SaveConfig(const AppConfig& received) {
  if (!settings_) return Fail("configuration not loaded");
  settings_->Update(
      [&](config::Config& next) {
        const config::Config current = next;
        next = received.value;
        for (auto* url : {&next.OllamaURL, &next.OptimizationURL, &next.AnalysisURL,
                          &next.UpscaleURL, &next.ImageAPIURL})
          *url = core::TrimSpace(*url);
        // The page sees keys only as the mask; the mask coming back means "unchanged".
        for (const auto& s : config::kSecretFields)
          if (next.*s.field == config::kMask) next.*s.field = current.*s.field;
        // The page cannot move the image folder or re-run the first-start seeding here.
        next.ImageDir = current.ImageDir;
        next.ShowcaseSeeded = current.ShowcaseSeeded;
      },
      [&](const config::Config& before, const config::Config& after) {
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
