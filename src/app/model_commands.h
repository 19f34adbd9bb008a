// ModelCommands: which models exist and what they can do, whether the servers answer,
// downloads and preloads, and the prompt tools (optimise, translate, describe an image).
// Errors are the clients' own (ollama/client.h, imageapi/client.h) or the plain texts
// here.
//
// App makes it empty and hands it its components at start-up; until then every command
// answers "model servers not started" (CheckOllamaConnection in its status, PreloadModel
// does nothing). The commands may run on any thread, concurrently; they take no lock of
// their own, and the clients' lock is never held during a request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/records.h"
#include "core/error.h"
#include "imageapi/detect.h"
#include "ollama/types.h"

namespace brishka::config {
class Shared;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

class ModelClients;

// The fixed recommended model per task, by the task's name.
const std::map<std::string, std::string>& RecommendedModels();

class ModelCommands {
 public:
  // Called once by App::startup, before any command runs. `outstandingJobs` answers
  // how many jobs are pending, translating or running; `clients` and `runtime` outlive
  // this object's commands.
  void Start(ModelClients& clients, std::shared_ptr<const config::Shared> config,
             std::function<int()> outstandingJobs, shell::Runtime& runtime);
  void Bind(shell::Registry& r);

  // The Ollama models, then the image API's ("openai/..."); cached until a save or a
  // pull.
  Result<std::vector<std::string>> ListModels();
  // The models of the server given (or, without a URL, the one set for the task) that
  // can do the task; all of them when the server tells no capabilities.
  Result<std::vector<std::string>> ListModelsForTask(const std::string& task, const std::string& url,
                                                     const std::string& key);
  Result<std::vector<ModelCapabilities>> GetModelCapabilities();
  Result<ollama::ShowModelResponse> GetModelDetails(const std::string& model);
  OllamaStatus CheckOllamaConnection();
  Result<std::vector<std::string>> CheckOllamaConnectionWithParams(const std::string& url,
                                                                   const std::string& key);
  // The models of the image server at `url`, asked in the API of the configured kind
  // (with "auto", the one the server is found to speak). The key "********" is the stored
  // one.
  Result<std::vector<std::string>> CheckImageAPIConnection(const std::string& url,
                                                           const std::string& key);
  // Which kind of image server answers at `url`, its models and its own name for what it
  // runs (imageapi/detect.h); the key as above.
  Result<imageapi::DetectedServer> DetectImageServer(const std::string& url,
                                                     const std::string& key);
  // Blocks until the download ends; progress goes out as "model-pull-progress" events.
  Result<> PullModel(const std::string& model);
  // Returns at once; the request runs on a background thread.
  void PreloadModel(const std::string& model);
  Result<std::string> OptimizePrompt(const std::string& prompt, const std::string& model);
  Result<std::string> TranslatePrompt(const std::string& text, const std::string& model);
  Result<std::string> AnalyzeImage(const std::string& image);
  std::map<std::string, std::string> GetRecommendedModels();

 private:
  // The image API server's model names, or none when it is off or fails.
  std::vector<std::string> imageAPIModels();
  // The image server key to use for `key` from the page (the stored one for the mask).
  std::string imageServerKey(const std::string& key) const;

  // Set by Start, never replaced: read without a lock.
  ModelClients* clients_ = nullptr;
  std::shared_ptr<const config::Shared> config_;
  std::function<int()> outstandingJobs_;
  shell::Runtime* runtime_ = nullptr;
};

}  // namespace brishka::app
