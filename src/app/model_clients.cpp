/*
 * Makes the clients for the configured model servers and passes them to the generation service,
 * again on each Reconnect. Callers get shared pointers, so a request under way keeps its old
 * client alive while new ones take over. The Ollama client goes to the service inside a wrapper
 * that notes, by server URL, whether image requests worked; those notes outlive a reconnect and
 * are read together with the server's version. Slow work such as preloads runs on threads that are
 * kept here and joined at the end.
 */
#include "app/model_clients.h"

#include <spdlog/spdlog.h>

#include <map>

#include "backend/service.h"
#include "config/config.h"
#include "core/strings.h"
#include "imageapi/any_server.h"
#include "ollama/client.h"
#include "ports/adapters.h"

namespace brishka::app {

// Shared by ModelClients and the wrappers it gives to the service, so a wrapper still in use after
// a reconnect writes to the same notes.
struct ModelClients::OllamaServers {
  enum class Seen { kNothing, kRemoved, kMade };
  struct Server {
    std::string version;
    Seen seen = Seen::kNothing;
  };
  core::Mutex mu;
  std::map<std::string, Server> byURL GUARDED_BY(mu);

  void Note(const std::string& url, Seen seen) EXCLUDES(mu) {
    core::MutexLock lock(mu);
    byURL[core::TrimSpace(url)].seen = seen;
  }
};

namespace {

// The service's Ollama port, noting what each image request showed of its server.
class WatchedOllama final : public ports::OllamaClient {
 public:
  WatchedOllama(std::shared_ptr<const ollama::Client> client,
                std::shared_ptr<const config::Shared> config,
                std::shared_ptr<ModelClients::OllamaServers> servers)
      : port_(client), config_(std::move(config)), servers_(std::move(servers)) {}

  Result<ports::ImageResult> GenerateImage(const core::Context& ctx,
                                           const ports::ImageRequest& request,
                                           const ports::ProgressCallback& on_progress) const override {
    // Read before the request: the configuration may change while an image is being made, and the
    // outcome would then be noted for the wrong server.
    const std::string url = config_->Get()->OllamaURL;
    auto made = port_.GenerateImage(ctx, request, on_progress);
    using Seen = ModelClients::OllamaServers::Seen;
    // Other failures leave the earlier note alone, as they do not show whether the server can make
    // images.
    if (made) servers_->Note(url, Seen::kMade);
    else if (ollama::IsImageGenerationRemoved(made.error())) servers_->Note(url, Seen::kRemoved);
    return made;
  }
  Result<std::string> AnalyzeImage(const core::Context& ctx, const std::string& image,
                                   const std::string& model,
                                   const std::string& instruction) const override {
    return port_.AnalyzeImage(ctx, image, model, instruction);
  }
  Result<std::string> TranslatePrompt(const core::Context& ctx, const std::string& text,
                                      const std::string& model) const override {
    return port_.TranslatePrompt(ctx, text, model);
  }

 private:
  ports::OllamaAdapter port_;
  std::shared_ptr<const config::Shared> config_;
  std::shared_ptr<ModelClients::OllamaServers> servers_;
};

}  // namespace

ModelClients::ModelClients(std::shared_ptr<const config::Shared> config)
    : config_(std::move(config)), ollamaServers_(std::make_shared<OllamaServers>()) {}

// Members go in reverse order, so the background threads, declared last, are joined before the
// clients and the configuration are released.
ModelClients::~ModelClients() = default;

// The context and the service must be set before connect, which reads both. A client made earlier
// by Ollama() is replaced by one under this context.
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
  // Goes up in the same locked step that empties the list. If a caller read generation 3 before
  // this, StoreModels finds 4 and drops its list.
  ++modelsGeneration_;
}

void ModelClients::connect() {
  ollama_ = std::make_shared<ollama::Client>(config_, ctx_);
  // Dropped first, so that switching the image API off, or blanking its URL, leaves null here and
  // not the old client.
  imageAPI_.reset();
  auto cfg = config_->Get();
  if (cfg->EnableImageAPI && !core::TrimSpace(cfg->ImageAPIURL).empty()) {
    const auto kind = imageapi::ChosenKind(cfg->ImageAPIKind);
    imageAPI_ = std::make_shared<imageapi::AnyServer>(
        ctx_, cfg->ImageAPIURL, cfg->ImageAPIKey, kind,
        std::chrono::seconds(config::EffectiveGenerationTimeout(*cfg)));
    // Found out now, so the first job does not wait for it (it would detect it itself).
    if (!kind && service_)
      inBackground([server = imageAPI_, ctx = ctx_] {
        // Holds its own copies of the client and the context and takes no lock of this object. A
        // failure is only logged.
        if (auto found = server->Kind(ctx); !found)
          spdlog::warn("Image server kind not found: {}", found.error().Text());
      });
  }
  if (!service_) return;
  service_->UpdateContext(ctx_);
  service_->UpdateOllamaClient(std::make_shared<WatchedOllama>(ollama_, config_, ollamaServers_));
  // Null is passed on purpose when the API is off, so the service does not go on using the
  // previous client.
  service_->UpdateImageAPIClient(imageAPI_ ? std::make_shared<ports::ImageServerAdapter>(imageAPI_)
                                           : nullptr);
}

std::shared_ptr<ollama::Client> ModelClients::Ollama() {
  core::MutexLock lock(mu_);
  if (!ollama_) ollama_ = std::make_shared<ollama::Client>(config_, ctx_);
  return ollama_;
}

std::shared_ptr<const imageapi::AnyServer> ModelClients::ImageAPI() {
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
  // Counted up even if the list was empty already, since a fetch may be under way.
  ++modelsGeneration_;
}

std::string ModelClients::OllamaVersion(const std::string& url) {
  core::MutexLock lock(ollamaServers_->mu);
  auto it = ollamaServers_->byURL.find(core::TrimSpace(url));
  return it == ollamaServers_->byURL.end() ? std::string() : it->second.version;
}

void ModelClients::NoteOllamaVersion(const std::string& url, const std::string& version) {
  core::MutexLock lock(ollamaServers_->mu);
  auto& server = ollamaServers_->byURL[core::TrimSpace(url)];
  // The same version keeps what was seen. With a different one, a server noted as kRemoved goes
  // back to being judged by its version, until an image request shows otherwise.
  if (server.version == version) return;
  server.version = version;
  server.seen = OllamaServers::Seen::kNothing;
}

ollama::ImageGeneration ModelClients::OllamaImageGeneration(const std::string& url) {
  core::MutexLock lock(ollamaServers_->mu);
  auto it = ollamaServers_->byURL.find(core::TrimSpace(url));
  if (it == ollamaServers_->byURL.end()) return ollama::ImageGeneration::kUnknown;
  // What a request showed outranks the version, which is only asked when nothing was seen.
  switch (it->second.seen) {
    case OllamaServers::Seen::kRemoved: return ollama::ImageGeneration::kRemoved;
    case OllamaServers::Seen::kMade: return ollama::ImageGeneration::kAvailable;
    case OllamaServers::Seen::kNothing: break;
  }
  return ollama::ImageGenerationOf(it->second.version);
}

void ModelClients::Preload(std::shared_ptr<ollama::Client> client, const std::string& model) {
  if (!client || model.empty() || model.starts_with(imageapi::kModelPrefix)) return;
  // The thread shares ownership of the client, so a reconnect during the preload does not pull it
  // away.
  inBackground([client = std::move(client), model] {
    spdlog::info("Preloading model: {}", model);
    if (auto r = client->PreloadModel(model); !r)
      spdlog::error("Failed to preload model {}: {}", model, r.error().Text());
    else
      spdlog::info("Signaled preload for model: {}", model);
  });
}

void ModelClients::inBackground(std::function<void()> work) {
  // Shared by the thread and its record, because the record may move within the vector while the
  // thread runs.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // connect calls this with mu_ held, so the lock order is mu_ and then threads_mu_; taking them
  // the other way round could deadlock.
  core::MutexLock lock(threads_mu_);
  // Erasing a record joins its thread. The flag is set as the thread's last step, so this wait is
  // short; without the test it could last as long as a model load.
  std::erase_if(background_, [](const BackgroundThread& t) { return t.done->load(); });
  background_.push_back({done, std::jthread([work = std::move(work), done] {
                           // The work must not let an exception out, since one leaving a thread
                           // ends the program.
                           work();
                           done->store(true);
                         })});
}

}  // namespace brishka::app
