// ModelClients: the clients of the configured model servers (Ollama, and the image
// API when it is on), the cached list of model names, model preloads, and what each
// Ollama server has shown about image generation (by its URL: its version, and whether
// it refused an image request as a server without image generation or made one since).
//
// App makes it and hands it the application context and the generation service at
// start-up; every Reconnect afterwards gives the service the new clients too. Before
// start-up the Ollama client is made on first use and there is no image API client.
// `mu_` guards the clients and the cache and is never held during a request; a list
// fetched while the cache was emptied is not stored (the generation count tells).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/mutex.h"

namespace brishka::backend {
class Service;
}
namespace brishka::config {
class Shared;
}
namespace brishka::imageapi {
class AnyServer;
}
namespace brishka::ollama {
class Client;
enum class ImageGeneration;
}

namespace brishka::app {

class ModelClients {
 public:
  explicit ModelClients(std::shared_ptr<const config::Shared> config);
  // Joins the preloads and detections still running.
  ~ModelClients();
  ModelClients(const ModelClients&) = delete;
  ModelClients& operator=(const ModelClients&) = delete;

  // Called once by App::startup: makes the clients under `ctx` and hands them to
  // `service` (may be null).
  void Start(core::Context ctx, std::shared_ptr<backend::Service> service);
  // New clients from the current configuration, handed to the service; empties the
  // cached model list.
  void Reconnect() EXCLUDES(mu_);

  core::Context Context() const { return ctx_; }
  std::shared_ptr<ollama::Client> Ollama() EXCLUDES(mu_);
  // Null while the image API is off. Made anew by Reconnect; with the kind "auto" its
  // kind is then found out at once, in the background.
  std::shared_ptr<const imageapi::AnyServer> ImageAPI() EXCLUDES(mu_);

  // The cached model names (empty when none) and the cache's generation to store a
  // fresh list under.
  struct Cached {
    std::vector<std::string> names;
    std::uint64_t generation = 0;
  };
  Cached CachedModels() EXCLUDES(mu_);
  // Keeps `names` unless the cache was emptied since `generation` was read.
  void StoreModels(std::vector<std::string> names, std::uint64_t generation) EXCLUDES(mu_);
  void ClearModels() EXCLUDES(mu_);

  // Ollama servers by URL (surrounding white space ignored). The version a server last
  // reported, "" when none is known.
  std::string OllamaVersion(const std::string& url);
  // Notes the version the server reported; a new version forgets what its image requests
  // showed before.
  void NoteOllamaVersion(const std::string& url, const std::string& version);
  // "removed" after the server refused an image request as a server without image
  // generation, "available" after it made one (also on a version that dropped it), else
  // what its version tells (ollama::ImageGenerationOf).
  ollama::ImageGeneration OllamaImageGeneration(const std::string& url);

  // Loads `model` into memory on a background thread; image API models and "" are
  // skipped. Takes no lock of the caller.
  void Preload(std::shared_ptr<ollama::Client> client, const std::string& model)
      EXCLUDES(threads_mu_);

 private:
  void connect() REQUIRES(mu_);
  // Runs `work` on a thread of its own, joined at the latest by the destructor.
  void inBackground(std::function<void()> work) EXCLUDES(threads_mu_);

 public:
  // What each Ollama server has shown; shared with the service's Ollama port, which
  // notes the outcome of every image request.
  struct OllamaServers;

 private:
  const std::shared_ptr<const config::Shared> config_;
  // Set by Start, never replaced: read without a lock.
  core::Context ctx_ = core::Context::Background();
  std::shared_ptr<backend::Service> service_;

  core::Mutex mu_;
  std::shared_ptr<ollama::Client> ollama_ GUARDED_BY(mu_);
  std::shared_ptr<const imageapi::AnyServer> imageAPI_ GUARDED_BY(mu_);  // null when off
  std::vector<std::string> models_ GUARDED_BY(mu_);
  std::uint64_t modelsGeneration_ GUARDED_BY(mu_) = 0;  // bumped on clear
  const std::shared_ptr<OllamaServers> ollamaServers_;  // has its own lock

  core::Mutex threads_mu_;
  struct BackgroundThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;  // captures only the clients it uses, never this object
  };
  // Preloads and detections; finished ones are reaped.
  std::vector<BackgroundThread> background_ GUARDED_BY(threads_mu_);
};

}  // namespace brishka::app
