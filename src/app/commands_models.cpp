// Model discovery and connection checks: which models exist, what they can do, whether
// the servers answer; downloads, preloads and the prompt tools. The lock mu_ is held
// only to read the configuration, the clients and the model list cache, and to write
// the cache; never during a request.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/app.h"
#include "core/strings.h"
#include "core/try.h"
#include "models/model_task.h"
#include "core/event_names.h"

namespace brishka::app {
namespace {

// Writes the text as a JSON string, quotes included, so a quote inside it comes out escaped:
// upscale "x" becomes "upscale \"x\"".
std::string Quote(const std::string& text) { return nlohmann::json(text).dump(); }

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// Creates the client on first use. It takes mu_ itself, so code that already holds the lock, as in
// ListModelsForTask, has to create the client in place. The caller shares ownership and can run
// its request without the lock.
std::shared_ptr<ollama::Client> App::ollamaClient() {
  core::MutexLock lock(mu_);
  if (!ollamaClient_) ollamaClient_ = std::make_shared<ollama::Client>(config_, ctx_);
  return ollamaClient_;
}

// Call with mu_ held. Emptying the list is not enough: a request begun earlier could still store
// its old answer afterwards, and the raised generation is how ListModels and CheckOllamaConnection
// notice that.
void App::clearModelsCache() {
  modelsCache_.clear();
  ++modelsCacheGeneration_;
}

// Takes no lock, though imageAPIClient_ is read under mu_ elsewhere, so the caller must hold it.
// The old client goes first: with the API switched off or a blank URL none is left, and
// imageAPIModels then answers with an empty list.
void App::refreshImageAPIClient() {
  imageAPIClient_.reset();
  auto cfg = config_->Get();
  if (cfg->EnableImageAPI && !core::TrimSpace(cfg->ImageAPIURL).empty())
    imageAPIClient_ =
        imageapi::NewClient(ctx_, cfg->ImageAPIURL, cfg->ImageAPIKey,
                            std::chrono::seconds(config::EffectiveGenerationTimeout(*cfg)));
}

// Has no way to report failure: a missing client and a failed request both give an empty list, the
// latter with a warning. The pointer is copied under the lock so that a refresh meanwhile cannot
// destroy the client in use.
std::vector<std::string> App::imageAPIModels() {
  std::shared_ptr<const imageapi::Client> client;
  {
    core::MutexLock lock(mu_);
    client = imageAPIClient_;
  }
  if (!client) return {};
  auto models = client->ListModels();
  if (!models) {
    spdlog::warn("Image API model list unavailable: {}", models.error().Text());
    return {};
  }
  return std::move(*models);
}

// Ollama's names come first, the image API's after them. The call fails only if Ollama fails and
// the image API gives no names; with Ollama down and two image models, those two are the answer.
Result<std::vector<std::string>> App::ListModels() {
  std::shared_ptr<ollama::Client> client = ollamaClient();
  std::uint64_t generation;
  {
    core::MutexLock lock(mu_);
    // An empty cache means "not known", so an empty list is never served from it. The generation
    // is read under the same lock, before the requests start, to be compared when they are done.
    if (!modelsCache_.empty()) return modelsCache_;
    generation = modelsCacheGeneration_;
  }
  auto names = client->ListModels();
  auto api = imageAPIModels();
  if (!names) {
    if (api.empty()) return std::unexpected(names.error());
    spdlog::warn("Ollama model list unavailable, using image API models only: {}",
                 names.error().Text());
    names = std::vector<std::string>{};
  }
  std::vector<std::string> list = std::move(*names);
  list.insert(list.end(), api.begin(), api.end());
  {
    core::MutexLock lock(mu_);
    // A save or a pull that emptied the cache meanwhile makes this list stale.
    if (generation == modelsCacheGeneration_) modelsCache_ = list;
  }
  return list;
}

// Picks the server and key for the task under mu_, then asks that server without the lock and
// keeps the models that have the capability the task needs.
Result<std::vector<std::string>> App::ListModelsForTask(const std::string& task,
                                                        const std::string& url,
                                                        const std::string& key) {
  std::string capability, chosenURL = url, chosenKey = key;
  std::shared_ptr<ollama::Client> client;
  {
    core::MutexLock lock(mu_);
    auto cfg = config_->Get();
    // Both point into the configuration held by cfg, so they are good only inside this block. The
    // chosen URL and key are copied into strings of their own before it ends.
    const std::string* storedURL;
    const std::string* storedKey;
    const auto known = core::ParseEnum<models::ModelTask>(task);
    if (known == models::ModelTask::kAnalysis) {
      capability = "vision";
      storedURL = &cfg->AnalysisURL;
      storedKey = &cfg->AnalysisAPIKey;
    } else if (known == models::ModelTask::kOptimization ||
               known == models::ModelTask::kTranslation) {
      capability = "completion";
      storedURL = &cfg->OptimizationURL;
      storedKey = &cfg->OptimizationAPIKey;
    } else {
      return Fail(fmt::format("unknown task {}", Quote(task)));
    }
    // With a blank URL the stored URL and the stored key are taken together, and a key passed in
    // is dropped. With a URL given, only the mask is replaced by the stored key; any other key is
    // used as typed.
    if (core::TrimSpace(chosenURL).empty()) {
      chosenURL = *storedURL;
      chosenKey = *storedKey;
    } else if (chosenKey == config::kMask) {
      chosenKey = *storedKey;
    }
    chosenURL = core::TrimSpace(chosenURL);
    // Still blank means the task has no server of its own, so the main client is used and
    // chosenKey plays no part.
    if (chosenURL.empty()) {
      if (!ollamaClient_) ollamaClient_ = std::make_shared<ollama::Client>(config_, ctx_);
      client = ollamaClient_;
    }
  }
  if (!client) client = ollama::Client::ForServer(chosenURL, chosenKey, ctx_);

  BRK_TRY_ASSIGN(auto models, client->ListModelsDetailed());
  // If no model on the server lists capabilities, there is nothing to filter by and all names are
  // returned. As soon as one model lists some, those without the wanted one are left out, and an
  // empty list is then a valid answer.
  const bool anyCapabilities = std::any_of(models.begin(), models.end(),
                                           [](const auto& m) { return !m.Capabilities.empty(); });
  std::vector<std::string> names;
  for (const auto& m : models)
    if (!anyCapabilities || Contains(m.Capabilities, capability)) names.push_back(m.Name);
  return names;
}

// Judges by the lowercased name alone: "llava:7b" counts as multimodal, "qwen3-vl:4b" does not.
// The names come through ListModels, so a filled cache makes this free of requests.
Result<std::vector<ModelCapabilities>> App::GetModelCapabilities() {
  BRK_TRY_ASSIGN(auto names, ListModels());
  std::vector<ModelCapabilities> out;
  for (const auto& name : names) {
    const std::string lower = core::AsciiLower(name);
    out.push_back(
        {name,
         lower.find("llava") != std::string::npos || lower.find("vision") != std::string::npos,
         {}});
  }
  return out;
}

Result<ollama::ShowModelResponse> App::GetModelDetails(const std::string& model) {
  // Models of the image API are known by their prefix and answered here without a request.
  if (model.starts_with(imageapi::kModelPrefix)) {
    ollama::ShowModelResponse r;
    r.Capabilities = {"image"};
    return r;
  }
  return ollamaClient()->GetModelInfo(model);
}

// Reports every outcome in the status, not as an error. The order of the checks matters: a blank
// URL comes first, then running jobs, then a selected image API model, and only then is Ollama
// pinged.
OllamaStatus App::CheckOllamaConnection() {
  OllamaStatus status;
  std::string url;
  std::vector<std::string> cache;
  std::function<int()> outstanding;
  std::uint64_t generation;
  // Fetched before the block below because ollamaClient takes mu_ itself.
  std::shared_ptr<ollama::Client> client = ollamaClient();
  {
    core::MutexLock lock(mu_);
    auto cfg = config_->Get();
    status.SelectedModel = cfg->SelectedModel;
    url = core::TrimSpace(cfg->OllamaURL);
    cache = modelsCache_;
    generation = modelsCacheGeneration_;
  }
  {
    // The counter has a lock of its own (the close protocol asks it on the window's
    // thread); reading it under mu_ raced with SetOutstandingJobCounter.
    core::MutexLock lock(counterMu_);
    outstanding = outstandingJobs_;
  }
  if (url.empty()) {
    status.Error = "Ollama API URL is not configured";
    return status;
  }
  // A busy server answers slowly; while jobs run, their progress is the health signal.
  if (outstanding && outstanding() > 0) {
    // The model is taken as found here without looking it up in any list.
    status.Connected = status.IsReachable = status.ModelFound = true;
    return status;
  }
  if (status.SelectedModel.starts_with(imageapi::kModelPrefix)) {
    // Asked on each check, even when the cache is filled, so a failing image API shows at once.
    auto api = imageAPIModels();
    if (api.empty()) {
      status.Error = "Image API is disabled or not reachable";
      return status;
    }
    status.Connected = status.IsReachable = true;
    status.ModelFound = Contains(api, status.SelectedModel);
    return status;
  }
  auto ping = client->Ping();
  // A failed request and an answer that is not good are told alike.
  if (!ping || !*ping) {
    status.Error = "Ollama is not reachable";
    return status;
  }
  // With a filled cache the ping is the only request. If the list cannot be fetched, the server
  // still counts as connected but the model as not found.
  if (cache.empty()) {
    if (auto names = client->ListModels()) {
      cache = std::move(*names);
      auto api = imageAPIModels();
      cache.insert(cache.end(), api.begin(), api.end());
      // Taken after both requests. The list is used for this answer in any case, but stored only
      // if nothing emptied the cache meanwhile.
      core::MutexLock lock(mu_);
      if (generation == modelsCacheGeneration_) modelsCache_ = cache;
    }
  }
  status.Connected = status.IsReachable = true;
  status.ModelFound = !status.SelectedModel.empty() && Contains(cache, status.SelectedModel);
  return status;
}

// Tests the given server with a client made for this one call; the configuration and the model
// cache stay as they are.
Result<std::vector<std::string>> App::CheckOllamaConnectionWithParams(const std::string& url,
                                                                      const std::string& key) {
  const std::string trimmed = core::TrimSpace(url);
  if (trimmed.empty()) return Fail("Ollama API URL is required");
  std::string chosenKey = key;
  if (key == config::kMask) {
    // The page only ever has the mask; test with the stored key of the server it names.
    core::MutexLock lock(mu_);
    auto cfg = config_->Get();
    // URLs are compared as trimmed text, so a trailing slash makes a different server. If both
    // tasks name the same URL, the optimization key is the one used.
    if (!cfg->OptimizationURL.empty() && core::TrimSpace(cfg->OptimizationURL) == trimmed)
      chosenKey = cfg->OptimizationAPIKey;
    else if (!cfg->AnalysisURL.empty() && core::TrimSpace(cfg->AnalysisURL) == trimmed)
      chosenKey = cfg->AnalysisAPIKey;
    else
      chosenKey = cfg->APIKey;
  }
  return ollama::Client::ForServer(trimmed, chosenKey, ctx_)->ListModels();
}

Result<std::vector<std::string>> App::CheckImageAPIConnection(const std::string& url,
                                                              const std::string& key) {
  const std::string trimmed = core::TrimSpace(url);
  if (trimmed.empty()) return Fail("image API URL is required");
  std::string chosenKey = key;
  if (key == config::kMask) {
    core::MutexLock lock(mu_);
    chosenKey = config_->Get()->ImageAPIKey;
  }
  // Ten seconds replace the generation timeout that refreshImageAPIClient uses, since only a model
  // list is fetched here.
  return imageapi::NewClient(ctx_, trimmed, chosenKey, std::chrono::seconds(10))->ListModels();
}

Result<> App::PullModel(const std::string& model) {
  spdlog::info("Starting model pull: {}", model);
  std::shared_ptr<ollama::Client> client = ollamaClient();
  {
    // Cleared before and after the pull: now, so that a list requested earlier is not kept, and at
    // the end, because a ListModels during the download may have cached a list without the new
    // model.
    core::MutexLock lock(mu_);
    clearModelsCache();
  }
  shell::Runtime* runtime = runtime_;
  auto emit = [runtime](const ollama::PullProgressEvent& event) {
    if (runtime) runtime->Emit(core::events::kModelPullProgress, nlohmann::json(event));
  };
  auto pulled = client->PullModel(ctx_, model, emit);
  if (!pulled) {
    spdlog::error("Pull failed for model {}: {}", model, pulled.error().Text());
    // Sent on top of the events the client itself passed on, so the last one carries the full
    // error text that is also returned.
    ollama::PullProgressEvent failed;
    failed.Model = model;
    failed.Status = "error";
    failed.Error = pulled.error().Text();
    emit(failed);
    return pulled;
  }
  spdlog::info("Pull complete for model: {}", model);
  core::MutexLock lock(mu_);
  clearModelsCache();
  return {};
}

// Starts the request on a thread kept in preloads_, which threads_mu_ guards. The flag is shared
// between the entry and its thread, so it stays valid when the vector moves its entries.
void App::startPreload(std::shared_ptr<ollama::Client> client, const std::string& model) {
  if (!client || model.empty() || model.starts_with(imageapi::kModelPrefix)) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  core::MutexLock lock(threads_mu_);
  // Destroying a jthread joins it. Only entries whose flag is set are dropped, and setting it is
  // the thread's last step, so the join hardly waits.
  std::erase_if(preloads_, [](const Preload& p) { return p.done->load(); });
  preloads_.push_back({done, std::jthread([client = std::move(client), model, done] {
                         spdlog::info("Preloading model: {}", model);
                         if (auto r = client->PreloadModel(model); !r)
                           spdlog::error("Failed to preload model {}: {}", model, r.error().Text());
                         else
                           spdlog::info("Signaled preload for model: {}", model);
                         done->store(true);
                       })});
}

// The same test as in startPreload, made here first so that no client is created for a name that
// would be skipped.
void App::PreloadModel(const std::string& model) {
  if (model.empty() || model.starts_with(imageapi::kModelPrefix)) return;
  startPreload(ollamaClient(), model);
}

// A model named by the caller is used even when optimization is switched off. Without one, the
// switch decides, and "off" returns the prompt unchanged as a success. The built-in name serves
// only when the configuration has none.
Result<std::string> App::OptimizePrompt(const std::string& prompt, const std::string& model) {
  std::string chosen = model;
  if (chosen.empty()) {
    core::MutexLock lock(mu_);
    auto cfg = config_->Get();
    if (!cfg->EnableOptimization) return prompt;
    chosen = cfg->OptimizationModel;
  }
  if (chosen.empty()) chosen = "gnokit/improve-prompt";
  return ollamaClient()->OptimizePrompt(prompt, chosen);
}

Result<std::string> App::TranslatePrompt(const std::string& text, const std::string& model) {
  std::string chosen = model;
  if (chosen.empty()) {
    core::MutexLock lock(mu_);
    chosen = config_->Get()->TranslationModel;
  }
  if (chosen.empty()) chosen = "translategemma:4b";
  return ollamaClient()->TranslatePrompt(text, chosen);
}

// Unlike OptimizePrompt, being switched off is an error here, and the configured model name is
// passed on even if it is empty.
Result<std::string> App::AnalyzeImage(const std::string& image) {
  std::string model;
  {
    core::MutexLock lock(mu_);
    auto cfg = config_->Get();
    if (!cfg->EnableAnalysis) return Fail("image analysis is disabled");
    model = cfg->ImageAnalysisModel;
  }
  return ollamaClient()->AnalyzeImage(image, model, "");
}

std::map<std::string, std::string> App::GetRecommendedModels() { return RecommendedModels(); }

// The number of parameters of each handler is the number of arguments its command takes, so
// changing a signature changes what callers must send.
void App::bindModels(shell::Registry& r) {
  r.Add("ListModels", [this] { return ListModels(); });
  r.Add("ListModelsForTask",
        [this](const std::string& task, const std::string& url, const std::string& key) {
          return ListModelsForTask(task, url, key);
        });
  r.Add("GetModelCapabilities", [this] { return GetModelCapabilities(); });
  r.Add("GetModelDetails", [this](const std::string& model) { return GetModelDetails(model); });
  r.Add("CheckOllamaConnection", [this] { return CheckOllamaConnection(); });
  r.Add("CheckOllamaConnectionWithParams", [this](const std::string& url, const std::string& key) {
    return CheckOllamaConnectionWithParams(url, key);
  });
  r.Add("CheckImageAPIConnection", [this](const std::string& url, const std::string& key) {
    return CheckImageAPIConnection(url, key);
  });
  r.Add("PullModel", [this](const std::string& model) { return PullModel(model); });
  // Returns nothing: the outcome of a preload appears only in the log.
  r.Add("PreloadModel", [this](const std::string& model) { PreloadModel(model); });
  r.Add("OptimizePrompt",
        [this](const std::string& p, const std::string& m) { return OptimizePrompt(p, m); });
  r.Add("TranslatePrompt",
        [this](const std::string& t, const std::string& m) { return TranslatePrompt(t, m); });
  r.Add("AnalyzeImage", [this](const std::string& image) { return AnalyzeImage(image); });
  r.Add("GetRecommendedModels", [this] { return GetRecommendedModels(); });
}

}  // namespace brishka::app
