#include "app/settings.h"

#include <spdlog/spdlog.h>

#include "config/config.h"
#include "config/secret_store.h"

namespace brishka::app {

Settings::Settings() : config_(std::make_shared<config::Shared>()) {}

void Settings::SetSecretStore(std::shared_ptr<config::SecretStore> store) {
  secrets_ = std::move(store);
}

void Settings::Load() {
  auto loaded = config::LoadConfig(secrets_.get());
  if (!loaded) spdlog::error("Failed to load config: {}", loaded.error().Text());
  core::MutexLock lock(mu_);
  config_->Set(loaded ? *loaded : config::Config{});
}

std::shared_ptr<const config::Config> Settings::Get() const { return config_->Get(); }

void Settings::Update(const Change& change, const Published& published) {
  core::MutexLock lock(mu_);
  auto before = config_->Get();
  config::Config next = *before;
  change(next);
  config_->Set(next);
  if (published) published(*before, *config_->Get());
}

Result<> Settings::Save() {
  core::MutexLock save(saveMu_);
  // The latest record, not the caller's: when two saves overlap, the file still ends
  // on what was published last.
  return config::SaveConfig(*config_->Get(), secrets_.get());
}

}  // namespace brishka::app
