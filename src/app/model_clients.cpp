#include "app/model_clients.h"

#include <spdlog/spdlog.h>

#include "backend/service.h"
#include "config/config.h"
#include "core/strings.h"
#include "imageapi/client.h"
#include "ollama/client.h"
#include "ports/adapters.h"

namespace brishka::app {

ModelClients::ModelClients(std::shared_ptr<const config::Shared> config)
    : config_(std::move(config)) {}

ModelClients::~ModelClients() = default;

void ModelClients::Start(core::Context ctx, std::shared_ptr<backend::Service> service) {
  ctx_ = ctx;
  service_ = std::move(service);
  core::MutexLock lock(mu_);
  connect();
}

void ModelClients::Reconnect() {
  core::MutexLock lock(mu_);
  connect();
  models_.clear();
  ++modelsGeneration_;
}

void ModelClients::connect() {
  ollama_ = std::make_shared<ollama::Client>(config_, ctx_);
  imageAPI_.reset();
  auto cfg = config_->Get();
  if (cfg->EnableImageAPI && !core::TrimSpace(cfg->ImageAPIURL).empty())
    imageAPI_ = imageapi::NewClient(ctx_, cfg->ImageAPIURL, cfg->ImageAPIKey,
                                    std::chrono::seconds(config::EffectiveGenerationTimeout(*cfg)));
  if (!service_) return;
  service_->UpdateContext(ctx_);
  service_->UpdateOllamaClient(std::make_shared<ports::OllamaAdapter>(ollama_));
  service_->UpdateImageAPIClient(imageAPI_ ? std::make_shared<ports::ImageAPIAdapter>(imageAPI_)
                                           : nullptr);
}

std::shared_ptr<ollama::Client> ModelClients::Ollama() {
  core::MutexLock lock(mu_);
  if (!ollama_) ollama_ = std::make_shared<ollama::Client>(config_, ctx_);
  return ollama_;
}

std::shared_ptr<const imageapi::Client> ModelClients::ImageAPI() {
  core::MutexLock lock(mu_);
  return imageAPI_;
}

ModelClients::Cached ModelClients::CachedModels() {
  core::MutexLock lock(mu_);
  return {models_, modelsGeneration_};
}

void ModelClients::StoreModels(std::vector<std::string> names, std::uint64_t generation) {
  core::MutexLock lock(mu_);
  if (generation == modelsGeneration_) models_ = std::move(names);
}

void ModelClients::ClearModels() {
  core::MutexLock lock(mu_);
  models_.clear();
  ++modelsGeneration_;
}

void ModelClients::Preload(std::shared_ptr<ollama::Client> client, const std::string& model) {
  if (!client || model.empty() || model.starts_with(imageapi::kModelPrefix)) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  core::MutexLock lock(threads_mu_);
  std::erase_if(preloads_, [](const PreloadThread& p) { return p.done->load(); });
  preloads_.push_back({done, std::jthread([client = std::move(client), model, done] {
                         spdlog::info("Preloading model: {}", model);
                         if (auto r = client->PreloadModel(model); !r)
                           spdlog::error("Failed to preload model {}: {}", model, r.error().Text());
                         else
                           spdlog::info("Signaled preload for model: {}", model);
                         done->store(true);
                       })});
}

}  // namespace brishka::app
