// GetConfig and SaveConfig: the settings pages read and replace the configuration.
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "core/strings.h"

namespace brishka::app {
config::Config App::GetConfig() {
  config::Config copy = *config_->Get();
  for (const auto& s : config::kSecretFields)
    if (!(copy.*s.field).empty()) copy.*s.field = config::kMask;
  return copy;
}

Result<> App::SaveConfig(const AppConfig& received) {
  core::MutexLock lock(mu_);
  auto current = config_->Get();

  config::Config next = received.value;
  for (auto* url : {&next.OllamaURL, &next.OptimizationURL, &next.AnalysisURL, &next.UpscaleURL,
                    &next.ImageAPIURL})
    *url = core::TrimSpace(*url);
  // The page sees keys only as the mask; the mask coming back means "unchanged".
  for (const auto& s : config::kSecretFields)
    if (next.*s.field == config::kMask) next.*s.field = (*current).*s.field;
  // The page cannot move the image folder or re-run the first-start seeding here.
  next.ImageDir = current->ImageDir;
  next.ShowcaseSeeded = current->ShowcaseSeeded;

  const std::string previousModel = current->SelectedModel;
  config_->Set(next);

  if (next.SelectedModel != previousModel && !next.SelectedModel.empty())
    startPreload(ollamaClient_, next.SelectedModel);

  ollamaClient_ = std::make_shared<ollama::Client>(config_, ctx_);
  refreshImageAPIClient();
  if (queueManager_) {
    queueManager_->SetParallelism(next.MaxParallelJobs, next.ModelParallelism);
    queueManager_->SetOptimization(next.OptimizeQueue);
  }
  handClientsToService();

  clearModelsCache();
  modelsCacheTime_ = std::chrono::system_clock::now();
  lock.Unlock();

  return persistConfig();
}

Result<> App::persistConfig() {
  core::MutexLock save(saveMu_);
  // The latest record, not the caller's: when two saves overlap, the file still ends
  // on what was published last.
  return config::SaveConfig(*config_->Get(), secrets_.get());
}

void App::SetSecretStoreForTesting(std::shared_ptr<config::SecretStore> store) {
  secrets_ = std::move(store);
}

void App::bindConfig(shell::Registry& r) {
  r.Add("GetConfig", [this] { return GetConfig(); });
  r.Add("SaveConfig", [this](const AppConfig& c) { return SaveConfig(c); });
}

}  // namespace brishka::app
