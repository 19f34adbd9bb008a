// ollama::Client: the program's only way to talk to Ollama servers. It generates images,
// rewrites prompts (optimisation, translation), describes images (analysis), lists,
// inspects, preloads and downloads models, and checks that a server answers.
//
// One client serves three configured servers: the main one (`OllamaURL`, `APIKey`), the
// optimisation server (`OptimizationURL`/`OptimizationAPIKey`, for OptimizePrompt and
// TranslatePrompt) and the analysis server (`AnalysisURL`/`AnalysisAPIKey`, for
// AnalyzeImage). A separate server that is configured gets only its own key, even an
// empty one: the main key never goes to another server. An empty separate URL means the
// main server with the main key.
//
// The client reads the live configuration anew on every request, so a changed URL, key
// or time limit applies to the next request. It keeps nothing between calls; every
// operation makes exactly one request and never retries. Every request carries the
// client's context (an ended context aborts it) and its own total time limit (Limits).
// Failures are AppErrors (ERR_OLLAMA_CONNECT, _RESPONSE, _DECODE, _MODEL) or the plain
// errors named below. Safe to use from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/enum_names.h"
#include "core/error.h"
#include "ollama/types.h"
#include "serverapi/request.h"

namespace brishka::ollama {

using namespace std::chrono_literals;

// Base64 image text as the server returned it, and the seed it reports (0 when none).
// The same shape as the image API client's answer, so one port fits both.
using ImageResult = std::pair<std::string, std::int64_t>;

// Total time limit of each operation. The defaults are the program's; tests shorten them.
struct Limits {
  // GenerateImage and PreloadModel; nullopt: `generation_timeout` seconds from the
  // configuration (300 when 0 or less).
  std::optional<std::chrono::milliseconds> generation;
  std::chrono::milliseconds analysis = 120s;
  std::chrono::milliseconds optimization = 60s;  // OptimizePrompt and TranslatePrompt
  std::chrono::milliseconds show = 10s;          // GetModelInfo and ShowModel
  std::chrono::milliseconds tags = 10s;          // ListModelsDetailed and ListModels
  std::chrono::milliseconds ping = 2s;
  std::chrono::milliseconds pull = 2h;
};

// Most bytes read from one answer: images are large, everything else is small.
inline constexpr std::size_t kImageBodyCap = 256u << 20;  // 256 MiB
inline constexpr std::size_t kBodyCap = 8u << 20;         // 8 MiB
inline constexpr std::size_t kPullLineCap = 64u << 10;    // 64 KiB

// The instructions put before the user's text.
extern const char* const kDefaultAnalysisInstruction;
extern const char* const kOptimizeInstruction;
extern const char* const kTranslateInstruction;

// Whether a server of a version can make images: from v0.14.3 up to v0.32.5 it can;
// v0.32.6 removed it. A version that cannot be read, or one from before v0.14.3, tells
// nothing. (A later server may bring it back: callers also weigh what it answered.)
enum class ImageGeneration { kUnknown, kAvailable, kRemoved };
constexpr core::EnumTable<ImageGeneration, 3> EnumNames(ImageGeneration) {
  return {{{ImageGeneration::kUnknown, "unknown"},
           {ImageGeneration::kAvailable, "available"},
           {ImageGeneration::kRemoved, "removed"}}};
}
// `version` as /api/version reports it ("0.32.5", also "v0.32.5" or "0.33.0-rc1").
ImageGeneration ImageGenerationOf(std::string_view version);
// Whether `e` is GenerateImage's failure for a server that has dropped image generation.
bool IsImageGenerationRemoved(const Error& e);

using PullCallback = std::function<void(const PullProgressEvent&)>;
// Steps done of all, as an image generation's progress lines report them.
using ImageProgressCallback = std::function<void(std::int64_t completed, std::int64_t total)>;

class Client {
 public:
  Client(std::shared_ptr<const config::Shared> config, core::Context ctx, Limits limits = {});

  // A client whose main server is `url` with `key` and nothing else configured (the
  // model-discovery commands test servers the user is typing in).
  // The same client whose requests carry `ctx` instead (a job's context: ending it
  // aborts that job's request at once).
  Client WithContext(core::Context ctx) const {
    Client copy = *this;
    copy.ctx_ = std::move(ctx);
    return copy;
  }

  static std::shared_ptr<Client> ForServer(std::string url, std::string key, core::Context ctx,
                                           Limits limits = {});

  // POST /api/generate on the main server, asking for the streamed answer. -1 as seed
  // asks for a random one; width, height and steps are only sent when above 0. Each
  // progress line ({"completed", "total"}) goes to `on_progress` (may be empty) on this
  // thread; the line with "done": true (or an "image") ends the answer. A server that
  // sends one JSON answer instead (on one line or several) is read the same. A line with
  // "error" fails at once with the server's text (ERR_OLLAMA_RESPONSE). Answers the
  // base64 image and the seed.
  Result<ImageResult> GenerateImage(const std::string& prompt, const std::string& model, int width,
                                    int height, int steps, std::int64_t seed,
                                    const ImageProgressCallback& on_progress = {}) const;
  // POST /api/generate on the analysis server with one image; an empty instruction
  // selects kDefaultAnalysisInstruction. Refuses ("image analysis is disabled") without
  // a request while analysis is switched off.
  Result<std::string> AnalyzeImage(const std::string& image, const std::string& model,
                                   const std::string& instruction) const;
  // POST /api/generate on the optimisation server; the answer's text unchanged.
  Result<std::string> OptimizePrompt(const std::string& prompt, const std::string& model) const;
  Result<std::string> TranslatePrompt(const std::string& text, const std::string& model) const;
  // Loads a model on the main server without generating anything.
  Result<> PreloadModel(const std::string& model) const;
  // POST /api/show {"model": name} on the main server.
  Result<ShowModelResponse> GetModelInfo(const std::string& model) const;
  // The older form of the same request, {"name": model}.
  Result<ShowModelResponse> ShowModel(const std::string& model) const;
  // GET /api/tags on the main server, in the server's order.
  Result<std::vector<ModelInfo>> ListModelsDetailed() const;
  Result<std::vector<std::string>> ListModels() const;
  // GET /api/version: true exactly when the answer is 200; a transport failure is an
  // error.
  Result<bool> Ping() const;
  // The same request: the "version" of a 200 answer ("" when it has none), nullopt for
  // another status.
  Result<std::optional<std::string>> Version() const;
  // POST /api/pull on the main server, reading the NDJSON progress as it arrives and
  // calling `progress` (on this thread) for every line. Returns when the stream ends.
  Result<> PullModel(const core::Context& ctx, const std::string& model,
                     const PullCallback& progress) const;

 private:
  // The server a request goes to: the main one, or the separate server `url` with its own
  // `key` (even an empty one) when `url` is not empty. Fails while no URL is configured.
  Result<serverapi::Server> server(const std::string& url, const std::string& key) const;
  // One request through serverapi::Send; the body (when given) as compact JSON with
  // sorted keys.
  Result<serverapi::Answer> send(const std::string& method, const std::string& path,
                                 const nlohmann::json* body, std::chrono::milliseconds limit,
                                 const std::string& url = {}, const std::string& key = {},
                                 std::size_t bodyCap = kBodyCap) const;
  std::chrono::milliseconds generationLimit() const;
  Result<std::string> textAnswer(const nlohmann::json& body, const std::string& url,
                                 const std::string& key, std::chrono::milliseconds limit,
                                 const char* decodeMessage, const char* statusMessage) const;

  std::shared_ptr<const config::Shared> config_;
  core::Context ctx_;
  Limits limits_;
};

}  // namespace brishka::ollama
