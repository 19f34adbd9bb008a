/*
 * Answers the page's questions about models: which exist, which suit a task, whether the servers
 * respond, and it runs pulls, preloads and text requests. A command typically takes the current
 * client from ModelClients and a snapshot of the configuration, then sends its request without
 * holding a lock. The joined list of Ollama and image API models is cached in ModelClients under a
 * generation number, which has to be read before the lists are fetched. Models whose names start
 * with imageapi::kModelPrefix belong to the image API and are kept away from Ollama in the status,
 * details and preload commands.
 */
#include "app/model_commands.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/model_clients.h"
#include "config/config.h"
#include "core/event_names.h"
#include "core/strings.h"
#include "core/try.h"
#include "imageapi/any_server.h"
#include "models/model_task.h"
#include "ollama/client.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::app {
namespace {

constexpr const char* kNotStarted = "model servers not started";

// Written as a JSON string, so quotes and control characters in the input show up escaped in the
// message.
std::string Quote(const std::string& text) { return nlohmann::json(text).dump(); }

// Compares whole names exactly: "llama3" is not found in a list that has "llama3:latest".
bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// Built on the first call, which C++ makes safe across threads, and never changed after, so the
// reference stays good for the rest of the run.
const std::map<std::string, std::string>& RecommendedModels() {
  static const std::map<std::string, std::string> models = [] {
    std::map<std::string, std::string> byName;
    for (auto [task, model] : models::kRecommendedModels)
      byName.emplace(core::EnumName(task), model);
    return byName;
  }();
  return models;
}

void ModelCommands::Start(ModelClients& clients, std::shared_ptr<const config::Shared> config,
                          std::function<int()> outstandingJobs, shell::Runtime& runtime) {
  // The commands test only this pointer to learn whether Start has run; config_ is used on the
  // strength of that test, so the two must be set together.
  clients_ = &clients;
  config_ = std::move(config);
  outstandingJobs_ = std::move(outstandingJobs);
  runtime_ = &runtime;
}

// Gives an empty list when the API is off, when it fails and when it has no models; callers cannot
// tell these apart. Needs clients_ to be set.
std::vector<std::string> ModelCommands::imageAPIModels() {
  auto client = clients_->ImageAPI();
  if (!client) return {};
  auto models = client->ListModels(clients_->Context());
  if (!models) {
    spdlog::warn("Image API model list unavailable: {}", models.error().Text());
    return {};
  }
  return std::move(*models);
}

Result<std::vector<std::string>> ModelCommands::ListModels() {
  if (!clients_) return Fail(kNotStarted);
  std::shared_ptr<ollama::Client> client = clients_->Ollama();
  auto cached = clients_->CachedModels();
  // An empty list counts as no cache, so a server without models is asked again on each call.
  if (!cached.names.empty()) return cached.names;
  auto names = client->ListModels();
  // Asked even if Ollama failed, because its models alone are enough for an answer.
  auto api = imageAPIModels();
  if (!names) {
    // The Ollama error is returned only if the image API has nothing to offer either. With Ollama
    // down and two image API models, the result is a list of those two.
    if (api.empty()) return std::unexpected(names.error());
    spdlog::warn("Ollama model list unavailable, using image API models only: {}",
                 names.error().Text());
    names = std::vector<std::string>{};
  }
  std::vector<std::string> list = std::move(*names);
  // Ollama's models come first, the image API's after them.
  list.insert(list.end(), api.begin(), api.end());
  // A save or a pull that emptied the cache meanwhile makes this list stale.
  clients_->StoreModels(list, cached.generation);
  return list;
}

// Lists the models on the task's server that report the capability the task needs. The server is
// asked each time; the cached list holds only names and could not be filtered this way.
Result<std::vector<std::string>> ModelCommands::ListModelsForTask(const std::string& task,
                                                                  const std::string& url,
                                                                  const std::string& key) {
  if (!clients_) return Fail(kNotStarted);
  const auto known = core::ParseEnum<models::ModelTask>(task);
  const auto capability = known ? models::RequiredCapability(*known) : std::nullopt;
  // A word that is no task and a task that needs no particular capability end in the same error.
  if (!capability) return Fail(fmt::format("unknown task {}", Quote(task)));
  // Analysis has a server of its own; optimization and translation share one.
  auto cfg = config_->Get();
  const bool analysis = known == models::ModelTask::kAnalysis;
  // References into the snapshot, which `cfg` keeps alive to the end of the method even if the
  // configuration is saved meanwhile.
  const std::string& storedURL = analysis ? cfg->AnalysisURL : cfg->OptimizationURL;
  const std::string& storedKey = analysis ? cfg->AnalysisAPIKey : cfg->OptimizationAPIKey;
  std::string chosenURL = url, chosenKey = key;
  // A blank URL means the stored server, and the key passed in is then ignored along with it.
  if (core::TrimSpace(chosenURL).empty()) {
    chosenURL = storedURL;
    chosenKey = storedKey;
  } else if (chosenKey == config::kMask) {
    chosenKey = storedKey;
  }
  chosenURL = core::TrimSpace(chosenURL);
  // Still blank means the task has no server of its own, so the main Ollama server is used.
  auto client = chosenURL.empty() ? clients_->Ollama()
                                  : ollama::Client::ForServer(chosenURL, chosenKey,
                                                              clients_->Context());

  BRK_TRY_ASSIGN(auto models, client->ListModelsDetailed());
  // If no model reports capabilities, filtering would leave nothing, so every name is returned. If
  // "x" is needed, a model with {x} and one with {} give just the first; two models with {} give
  // both.
  const bool anyCapabilities = std::any_of(models.begin(), models.end(),
                                           [](const auto& m) { return !m.Capabilities.empty(); });
  std::vector<std::string> names;
  for (const auto& m : models)
    if (!anyCapabilities || Contains(m.Capabilities, std::string(*capability)))
      names.push_back(m.Name);
  return names;
}

// Judges each model by its name alone, which saves a request per model; the third field stays
// empty.
Result<std::vector<ModelCapabilities>> ModelCommands::GetModelCapabilities() {
  BRK_TRY_ASSIGN(auto names, ListModels());
  std::vector<ModelCapabilities> out;
  for (const auto& name : names) out.push_back({name, models::LooksMultimodal(name), {}});
  return out;
}

Result<ollama::ShowModelResponse> ModelCommands::GetModelDetails(const std::string& model) {
  // Answered without a request, and so also before Start.
  if (model.starts_with(imageapi::kModelPrefix)) {
    ollama::ShowModelResponse r;
    r.Capabilities = {"image"};
    return r;
  }
  if (!clients_) return Fail(kNotStarted);
  return clients_->Ollama()->GetModelInfo(model);
}

// Reports trouble in status.Error and not as a failed result. The cheap answers come first: no
// URL, jobs under way, an image API model selected. Only after those is the Ollama server asked.
OllamaStatus ModelCommands::CheckOllamaConnection() {
  OllamaStatus status;
  if (!clients_) {
    status.Error = kNotStarted;
    return status;
  }
  std::shared_ptr<ollama::Client> client = clients_->Ollama();
  auto cfg = config_->Get();
  status.SelectedModel = cfg->SelectedModel;
  const std::string url = core::TrimSpace(cfg->OllamaURL);
  auto cached = clients_->CachedModels();
  if (url.empty()) {
    status.Error = "Ollama API URL is not configured";
    return status;
  }
  // What is known of the server so far; a version answered below replaces it.
  auto knownOf = [&] {
    status.Version = clients_->OllamaVersion(url);
    status.ImageGeneration = core::EnumName(clients_->OllamaImageGeneration(url));
  };
  // Called before the early returns below, so these also carry the version and image generation
  // known from earlier checks.
  knownOf();
  // A busy server answers slowly; while jobs run, their progress is the health signal.
  if (outstandingJobs_ && outstandingJobs_() > 0) {
    // Assumed, not checked: while jobs are outstanding the selected model is reported as found
    // without a look at any list.
    status.Connected = status.IsReachable = status.ModelFound = true;
    return status;
  }
  // With an image API model selected, Ollama is not contacted and its state does not affect the
  // answer.
  if (status.SelectedModel.starts_with(imageapi::kModelPrefix)) {
    auto api = imageAPIModels();
    if (api.empty()) {
      status.Error = "Image API is disabled or not reachable";
      return status;
    }
    status.Connected = status.IsReachable = true;
    status.ModelFound = Contains(api, status.SelectedModel);
    return status;
  }
  auto version = client->Version();
  // Both a failed request and a reply without a version count as not reachable.
  if (!version || !*version) {
    status.Error = "Ollama is not reachable";
    return status;
  }
  // Must come before the second knownOf: a changed version clears what was seen of the server, and
  // the status should show the new state.
  clients_->NoteOllamaVersion(url, **version);
  knownOf();
  // Refers to this call's own copy; the shared cache changes only through StoreModels.
  std::vector<std::string>& cache = cached.names;
  if (cache.empty()) {
    // If the list cannot be fetched the status is still connected, since the version was answered,
    // but the model is reported as not found.
    if (auto names = client->ListModels()) {
      cache = std::move(*names);
      auto api = imageAPIModels();
      cache.insert(cache.end(), api.begin(), api.end());
      clients_->StoreModels(cache, cached.generation);
    }
  }
  status.Connected = status.IsReachable = true;
  status.ModelFound = !status.SelectedModel.empty() && Contains(cache, status.SelectedModel);
  return status;
}

Result<std::vector<std::string>> ModelCommands::CheckOllamaConnectionWithParams(
    const std::string& url, const std::string& key) {
  const std::string trimmed = core::TrimSpace(url);
  if (trimmed.empty()) return Fail("Ollama API URL is required");
  if (!clients_) return Fail(kNotStarted);
  std::string chosenKey = key;
  if (key == config::kMask) {
    // The page only ever has the mask; test with the stored key of the server it names.
    auto cfg = config_->Get();
    // Compared first, so if both stored URLs name the same server, the optimization key is the one
    // used.
    if (!cfg->OptimizationURL.empty() && core::TrimSpace(cfg->OptimizationURL) == trimmed)
      chosenKey = cfg->OptimizationAPIKey;
    else if (!cfg->AnalysisURL.empty() && core::TrimSpace(cfg->AnalysisURL) == trimmed)
      chosenKey = cfg->AnalysisAPIKey;
    else
      chosenKey = cfg->APIKey;
  }
  // A client for this one test: the configured clients and the cached list are left as they are.
  return ollama::Client::ForServer(trimmed, chosenKey, clients_->Context())->ListModels();
}

Result<std::vector<std::string>> ModelCommands::CheckImageAPIConnection(const std::string& url,
                                                                        const std::string& key) {
  const std::string trimmed = core::TrimSpace(url);
  if (trimmed.empty()) return Fail("image API URL is required");
  if (!clients_) return Fail(kNotStarted);
  // Made for this call only, with 10 seconds instead of the generation timeout, so a dead address
  // is reported soon. The page passes no kind, so the configured one applies.
  const imageapi::AnyServer server(clients_->Context(), trimmed, imageServerKey(key),
                                   imageapi::ChosenKind(config_->Get()->ImageAPIKind),
                                   std::chrono::seconds(10));
  return server.ListModels(clients_->Context());
}

Result<imageapi::DetectedServer> ModelCommands::DetectImageServer(const std::string& url,
                                                                  const std::string& key) {
  const std::string trimmed = core::TrimSpace(url);
  if (trimmed.empty()) return Fail("image API URL is required");
  if (!clients_) return Fail(kNotStarted);
  // Unlike the connection check, this does not look at the configured kind, as finding the kind is
  // its purpose.
  return imageapi::DetectImageServer(clients_->Context(), trimmed, imageServerKey(key));
}

std::string ModelCommands::imageServerKey(const std::string& key) const {
  return key == config::kMask ? config_->Get()->ImageAPIKey : key;
}

// Blocks until the pull ends and sends progress events on the way. A failure is told twice, as a
// last event with the status "error" and as the command's result.
Result<> ModelCommands::PullModel(const std::string& model) {
  if (!clients_) return Fail(kNotStarted);
  spdlog::info("Starting model pull: {}", model);
  // Held for the whole pull, so a reconnect meanwhile does not destroy the client in use.
  std::shared_ptr<ollama::Client> client = clients_->Ollama();
  clients_->ClearModels();
  shell::Runtime* runtime = runtime_;
  auto emit = [runtime](const ollama::PullProgressEvent& event) {
    if (runtime) runtime->Emit(core::events::kModelPullProgress, nlohmann::json(event));
  };
  auto pulled = client->PullModel(clients_->Context(), model, emit);
  if (!pulled) {
    spdlog::error("Pull failed for model {}: {}", model, pulled.error().Text());
    ollama::PullProgressEvent failed;
    failed.Model = model;
    failed.Status = "error";
    failed.Error = pulled.error().Text();
    emit(failed);
    return pulled;
  }
  spdlog::info("Pull complete for model: {}", model);
  // Needed besides the clearing at the start: a list fetched during the pull may lack the new
  // model. The new generation also turns away a list still being fetched under the older one.
  clients_->ClearModels();
  return {};
}

// Returns at once; a failed load shows only in the log.
void ModelCommands::PreloadModel(const std::string& model) {
  if (!clients_ || model.empty() || model.starts_with(imageapi::kModelPrefix)) return;
  clients_->Preload(clients_->Ollama(), model);
}

Result<std::string> ModelCommands::OptimizePrompt(const std::string& prompt,
                                                  const std::string& model) {
  if (!clients_) return Fail(kNotStarted);
  std::string chosen = model;
  if (chosen.empty()) {
    auto cfg = config_->Get();
    // The switch counts only if the caller names no model. With it off, an empty model gives the
    // prompt back unchanged as a success, while a named model is still used.
    if (!cfg->EnableOptimization) return prompt;
    chosen = cfg->OptimizationModel;
  }
  // The order is the caller's model, the configured one, then the recommended one, so the request
  // does not go out with an empty name for want of a setting.
  if (chosen.empty()) chosen = models::RecommendedModel(models::ModelTask::kOptimization);
  return clients_->Ollama()->OptimizePrompt(prompt, chosen);
}

Result<std::string> ModelCommands::TranslatePrompt(const std::string& text,
                                                   const std::string& model) {
  if (!clients_) return Fail(kNotStarted);
  // Chosen in the same order as for optimization, but no setting switches translation off here.
  std::string chosen = model.empty() ? config_->Get()->TranslationModel : model;
  if (chosen.empty()) chosen = models::RecommendedModel(models::ModelTask::kTranslation);
  return clients_->Ollama()->TranslatePrompt(text, chosen);
}

Result<std::string> ModelCommands::AnalyzeImage(const std::string& image) {
  if (!clients_) return Fail(kNotStarted);
  auto cfg = config_->Get();
  // An error and not an empty text, since there is no input text that could be handed back in its
  // place.
  if (!cfg->EnableAnalysis) return Fail("image analysis is disabled");
  return clients_->Ollama()->AnalyzeImage(image, cfg->ImageAnalysisModel, "");
}

// Returns a copy, so the shared map cannot be changed through it.
std::map<std::string, std::string> ModelCommands::GetRecommendedModels() { return RecommendedModels(); }

// The handlers capture this object by pointer, so it must outlive their use. The names are what
// callers use to reach the commands, so renaming one here breaks them.
void ModelCommands::Bind(shell::Registry& r) {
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
  r.Add("DetectImageServer", [this](const std::string& url, const std::string& key) {
    return DetectImageServer(url, key);
  });
  r.Add("PullModel", [this](const std::string& model) { return PullModel(model); });
  r.Add("PreloadModel", [this](const std::string& model) { PreloadModel(model); });
  r.Add("OptimizePrompt",
        [this](const std::string& p, const std::string& m) { return OptimizePrompt(p, m); });
  r.Add("TranslatePrompt",
        [this](const std::string& t, const std::string& m) { return TranslatePrompt(t, m); });
  r.Add("AnalyzeImage", [this](const std::string& image) { return AnalyzeImage(image); });
  r.Add("GetRecommendedModels", [this] { return GetRecommendedModels(); });
}

}  // namespace brishka::app
