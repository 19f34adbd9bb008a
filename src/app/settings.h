// Settings: the configuration the application runs on, its changes and its save to the
// file and the keyring.
//
// Changes are made one at a time under `mu_`: each builds the next record from the
// published one and publishes it, and what must follow the same record (new model
// clients, the queue's parallelism, the image folder) runs under the same lock, so two
// changes never cross. Saves are ordered by `saveMu_` alone and each writes the record
// published last, so a slow keyring (up to seconds per key) delays no change and no
// read. Neither lock is held during a database call or a model request; `mu_` may be
// held while a component's own lock is taken, never the other way round.
#pragma once

#include <functional>
#include <memory>

#include "core/error.h"
#include "core/mutex.h"

namespace brishka::config {
struct Config;
class SecretStore;
class Shared;
}  // namespace brishka::config

namespace brishka::app {

class Settings {
 public:
  // The next record, made from a copy of the published one.
  using Change = std::function<void(config::Config& next)>;
  // Runs once the record is published, with the one it replaced.
  using Published =
      std::function<void(const config::Config& before, const config::Config& after)>;

  Settings();

  // Keeps API keys in `store` instead of the default secret store (tests); call before
  // Load.
  void SetSecretStore(std::shared_ptr<config::SecretStore> store);
  // Publishes the configuration file's record (start-up); the defaults when it cannot
  // be read (logged).
  void Load();

  // The record published last; components hold this and read it when they need it.
  std::shared_ptr<config::Shared> shared() const { return config_; }
  std::shared_ptr<const config::Config> Get() const;
  // Publishes change(copy of the current record), then runs `published`.
  void Update(const Change& change, const Published& published = nullptr) EXCLUDES(mu_);
  // Writes the record published last to the file and the secret store.
  Result<> Save() EXCLUDES(saveMu_);

 private:
  const std::shared_ptr<config::Shared> config_;
  std::shared_ptr<config::SecretStore> secrets_;  // set before Load; null: the default
  core::Mutex mu_;      // orders changes
  core::Mutex saveMu_;  // orders saves; nothing else is done under it
};

}  // namespace brishka::app
