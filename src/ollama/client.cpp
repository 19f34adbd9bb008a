/*
 * Sends requests to an Ollama server and turns its answers into Result values. Each request takes
 * the server, the key and the limits that apply at that moment, builds a JSON body where one is
 * needed, and checks the HTTP status before it trusts the answer's content. Image generation and
 * model pulls read the answer line by line through a handler that can stop the stream; the other
 * calls wait for the whole body. An error the server reports inside a stream is kept by the
 * handler and turned into a failure once the stream has ended.
 */
#include "ollama/client.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <charconv>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/try.h"

namespace brishka::ollama {

// Used by AnalyzeImage when the caller gives no instruction. The text goes to the model as it
// stands, line breaks and trailing spaces included.
const char* const kDefaultAnalysisInstruction =
    "Describe this image as a highly detailed text-to-image generation prompt.\n"
    "Include the subject, medium (e.g., photography, digital illustration, oil painting), art "
    "style, \n"
    "lighting, color palette, and composition. If this is a person, describe their body shape, \n"
    "facial features, and any other relevant details like hair color and style. If this is a \n"
    "landscape, describe the environment, weather, and any other relevant details like trees, \n"
    "buildings, and any other relevant details. If this is a still life, describe the objects, \n"
    "lighting, and any other relevant details.\n"
    "The output MUST be a single, continuous paragraph of descriptive text suitable for Stable "
    "Diffusion or Midjourney.\n"
    "Do NOT include any headers, numbered lists, explanations, or conversational filler (e.g., "
    "\"Here is a prompt\").\n"
    "Start directly with the description.";

// Goes before the user's prompt, parted by a line break. The answer is handed on without any
// clean-up, so only this wording keeps explanations and markdown out of it.
const char* const kOptimizeInstruction =
    "Optimize the following image generation prompt. \n"
    "\tRespond ONLY with the optimized prompt text. \n"
    "\tDo not use markdown, prefixes, suffixes, or explanations.";

// The last sentence lets callers send text without finding out its language first: English should
// come back unchanged.
const char* const kTranslateInstruction =
    "Translate the following text to English. \n"
    "\tOutput ONLY the translation. Do not add any explanations, markdown, or headers. \n"
    "\tIf the text is already in English, return it exactly as is.";

namespace {

using apperrors::New;
using nlohmann::json;

constexpr const char* kGeneratePath = "/api/generate";

// Counts bytes, not characters; a body shorter than n comes back whole.
std::string Head(const std::string& body, std::size_t n = 200) { return body.substr(0, n); }

// The JSON conversions report a wrong type by throwing. The exception ends here and becomes a
// failed Result, so callers handle bad JSON like other failures.
template <class T>
Result<T> Decode(const json& j) {
  try {
    return j.get<T>();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// Two steps can fail, the parsing of the text and the conversion to T; both end in the same kind
// of failed Result.
template <class T>
Result<T> DecodeBody(const std::string& body) {
  BRK_TRY_ASSIGN(auto parsed, core::Parse(body));
  return Decode<T>(parsed);
}

// The image answer as it streams in: progress lines, then the final object (the line
// with "done": true or an "image"). A stream that ends without one is judged by its last
// JSON object, as a tolerant client takes it (a language model's text answer, a bare
// progress line). Lines that are no JSON object are kept (up to the image cap), so that
// one JSON answer spread over several lines can still be read at the end; a stream of
// nothing but such lines fails to decode.
class ImageStream {
 public:
  explicit ImageStream(const ImageProgressCallback& on_progress) : on_progress_(on_progress) {}

  // The line handler: false once the answer is complete or failed.
  bool Take(std::string_view line) {
    auto parsed = core::Parse(line);
    if (!parsed || !parsed->is_object()) {
      // A line that would bring the text up to the cap is dropped, but reading goes on, since the
      // final object may still come. The line breaks are put back so that the joined text reads
      // like the body that was sent.
      if (other_.size() + line.size() < kImageBodyCap) {
        if (!other_.empty()) other_ += '\n';
        other_ += line;
      }
      return true;
    }
    const json& j = *parsed;
    // An "error" that is empty or not a string does not count as one, and the line is judged by
    // its other keys.
    if (auto e = j.find("error"); e != j.end() && e->is_string() && !e->get<std::string>().empty()) {
      error_ = e->get<std::string>();
      return false;
    }
    auto done = j.find("done");
    // The mere presence of "image" ends the stream, whatever its value. If the object does not
    // decode, the failure is stored in final_ and comes out of Final().
    if ((done != j.end() && done->is_boolean() && done->get<bool>()) || j.contains("image")) {
      final_ = Decode<GenerateImageResponse>(j);
      return false;
    }
    // Only the newest object is kept; Final() falls back on it when the stream ends early.
    last_ = j;
    auto completed = j.find("completed"), total = j.find("total");
    // Progress is reported only when both counts are integers: {"completed": 3, "total": 20} calls
    // back with 3 and 20. An object without them is no error.
    if (on_progress_ && completed != j.end() && total != j.end() &&
        completed->is_number_integer() && total->is_number_integer())
      on_progress_(completed->get<std::int64_t>(), total->get<std::int64_t>());
    return true;
  }

  // The server's own error text from an "error" line.
  const std::optional<std::string>& error() const { return error_; }

  // The final object; a failure when it did not come or does not decode.
  Result<GenerateImageResponse> Final() const {
    // The order matters: a final object beats the last progress object, and the collected text is
    // parsed only when no line was an object by itself. An answer spread over lines such as "{",
    // "\"image\": \"...\"" and "}" is read that way.
    if (final_) return *final_;
    if (last_) return Decode<GenerateImageResponse>(*last_);
    if (!other_.empty()) {
      BRK_TRY_ASSIGN(auto whole, core::Parse(other_));
      return Decode<GenerateImageResponse>(whole);
    }
    return Fail("the answer ended before the line with the image");
  }
  // The start of what came, for an error's debug text.
  std::string Head() const { return other_.substr(0, 200); }

 private:
  // A reference, not a copy: the callback must outlive the stream. GenerateImage passes its own
  // parameter, which does.
  const ImageProgressCallback& on_progress_;
  // Has three states: no final object yet, one that decoded, and one that came but failed to
  // decode.
  std::optional<Result<GenerateImageResponse>> final_;
  std::optional<std::string> error_;
  std::optional<json> last_;
  std::string other_;
};

// What a server that has dropped image generation answers every image request with.
constexpr std::string_view kRemovedText = "image generation models are not currently supported";

// The answer to an image request from a server that has dropped image generation.
std::optional<Error> imageGenRemovedError(long status, const std::string& body) {
  // Both the status and the text must match, since a 400 can have other causes. The body is kept
  // as the error's debug text, and IsImageGenerationRemoved depends on finding it there.
  if (status != 400 || body.find(kRemovedText) == std::string::npos) return std::nullopt;
  return Error(
      New(apperrors::ErrorCode::kOllamaModel,
          "This Ollama version no longer supports image generation (removed in v0.32.6). Run "
          "Ollama v0.32.5 on the server, or configure an OpenAI-compatible image server under "
          "Settings → Server & Models → Image API.",
          body, kGeneratePath));
}

}  // namespace

Client::Client(std::shared_ptr<const config::Shared> config, core::Context ctx, Limits limits)
    : config_(std::move(config)), ctx_(std::move(ctx)), limits_(limits) {}

std::shared_ptr<Client> Client::ForServer(std::string url, std::string key, core::Context ctx,
                                          Limits limits) {
  config::Config only;
  // Nothing but the one server: no separate servers, no keys of other servers.
  only.OllamaURL = std::move(url);
  only.APIKey = std::move(key);
  only.OptimizationURL.clear();
  only.AnalysisURL.clear();
  // The new client owns its own configuration, so later changes to the application's settings do
  // not reach it.
  return std::make_shared<Client>(std::make_shared<config::Shared>(std::move(only)), std::move(ctx),
                                  limits);
}

std::chrono::milliseconds Client::generationLimit() const {
  // A limit given at construction wins. Otherwise the configuration is read anew for each call, so
  // a changed timeout applies from the next request on.
  if (limits_.generation) return *limits_.generation;
  return std::chrono::seconds(config::EffectiveGenerationTimeout(*config_->Get()));
}

// An empty url selects the main server. The key follows the url and not its own emptiness: a
// separate server with no key gets an empty key, never the main server's.
Result<serverapi::Server> Client::server(const std::string& url, const std::string& key) const {
  auto cfg = config_->Get();
  serverapi::Server chosen{.base_url = url.empty() ? cfg->OllamaURL : url,
                           .key = url.empty() ? cfg->APIKey : key,
                           .connect_failed = "failed to connect to Ollama API",
                           .read_failed = "failed to read response body"};
  if (chosen.base_url.empty()) return Fail("Ollama API URL is not configured");
  return chosen;
}

Result<serverapi::Answer> Client::send(const std::string& method, const std::string& path,
                                       const json* body, std::chrono::milliseconds limit,
                                       const std::string& url, const std::string& key,
                                       std::size_t bodyCap) const {
  BRK_TRY_ASSIGN(auto target, server(url, key));
  serverapi::Call call{.method = method, .path = path, .timeout = limit, .body_cap = bodyCap};
  // A null body, as the GET requests pass, leaves the call without JSON. The status is not judged
  // here; each caller checks it and words its own error.
  if (body) call.json = core::Dump(*body);
  return serverapi::Send(target, call, ctx_);
}

Result<ImageResult> Client::GenerateImage(const std::string& prompt, const std::string& model,
                                          int width, int height, int steps, std::int64_t seed,
                                          const ImageProgressCallback& on_progress) const {
  json options = json::object();
  json body = {{"model", model}, {"prompt", prompt}, {"stream", true}, {"keep_alive", "2h"}};
  // The size is sent only as a pair: 512x0 sends neither value and leaves the choice to the
  // server. The same numbers go under several names, at the top level and in "options", so a
  // server that reads any one of these finds them.
  if (width > 0 && height > 0) {
    body["width"] = width;
    body["height"] = height;
    options["width"] = width;
    options["height"] = height;
    options["w"] = width;
    options["h"] = height;
    spdlog::info("Generating image with dimensions: {}x{}", width, height);
  }
  if (steps > 0) {
    body["num_inference_steps"] = steps;
    body["steps"] = steps;
    options["num_inference_steps"] = steps;
    options["steps"] = steps;
  }
  // Only -1 means that no seed was chosen; 0 is a real seed and is sent.
  if (seed != -1) {
    body["seed"] = seed;
    options["seed"] = seed;
  }
  // Copies the options, so this must stay below the blocks that fill them. With nothing set, an
  // empty object is sent.
  body["options"] = options;

  BRK_TRY_ASSIGN(auto target, server({}, {}));
  // The whole picture arrives as base64 text within one line, so a single line is allowed to be as
  // long as a whole body.
  const serverapi::Call call{.method = "POST",
                             .path = kGeneratePath,
                             .json = core::Dump(body),
                             .timeout = generationLimit(),
                             // A server may answer at once with one JSON body instead.
                             .body_cap = kImageBodyCap,
                             .line_cap = kImageBodyCap};
  ImageStream stream(on_progress);
  // The handler borrows the local stream, which is read again below, after the call has returned.
  // Progress callbacks run during this call.
  auto answer = serverapi::SendStreamed(target, call, ctx_,
                                        [&](std::string_view line) { return stream.Take(line); });
  if (!answer) {
    spdlog::error("Failed to send request to Ollama API: {}", answer.error().Text());
    return std::unexpected(answer.error());
  }

  if (answer->status != 200) {
    spdlog::error("Ollama API returned non-OK status: {}, body: {}", answer->status, answer->body);
    // Has to come before the general error, which would otherwise hide the advice on what to do
    // about a server without image generation.
    if (auto removed = imageGenRemovedError(answer->status, answer->body)) return Fail(*removed);
    return Fail(New(apperrors::ErrorCode::kOllamaResponse, "Ollama API error during generation",
                    answer->body, kGeneratePath));
  }

  // Checked before Final(), which knows nothing of the error line and would judge the stream by
  // the last progress object before it.
  if (stream.error()) {
    spdlog::error("Ollama API reported an error: {}", *stream.error());
    return Fail(New(apperrors::ErrorCode::kOllamaResponse, *stream.error()));
  }
  auto decoded = stream.Final();
  if (!decoded) {
    // The debug text prefers the start of what the server sent; when no such text was kept, the
    // decoder's message takes its place.
    spdlog::error("Failed to decode Ollama API response: {}", decoded.error().Text());
    return Fail(New(apperrors::ErrorCode::kOllamaDecode, "failed to decode generation response",
                    stream.Head().empty() ? decoded.error().Text() : stream.Head(),
                    kGeneratePath));
  }
  // Take() has already looked for an error in each line that is an object, but an answer joined
  // from several lines is first checked here.
  if (!decoded->Error.empty()) {
    spdlog::error("Ollama API reported an error: {}", decoded->Error);
    return Fail(New(apperrors::ErrorCode::kOllamaResponse, decoded->Error));
  }
  if (!decoded->Image.empty()) {
    // Decoded only as a check: the bytes are dropped and the caller gets the base64 text itself.
    if (auto raw = core::Base64Decode(decoded->Image); !raw) {
      spdlog::error("Ollama API returned invalid base64 image string: {}", raw.error().Text());
      return Fail(New(apperrors::ErrorCode::kOllamaDecode, "Ollama API returned invalid image data"));
    }
    return ImageResult{std::move(decoded->Image), decoded->Seed};
  }
  // From here on there is no image. Text in its place suggests a language model was asked, and the
  // error below quotes that text to show it.
  if (decoded->Response.empty()) return Fail("Ollama API returned empty image data");

  spdlog::error(
      "Ollama returned text response instead of image. Model '{}' might not be an image generator.",
      model);
  std::string text = decoded->Response;
  // Keeps the quote within 100 bytes: a text of 100 stays whole, one of 101 becomes its first 97
  // plus the three dots.
  if (text.size() > 100) text = text.substr(0, 97) + "...";
  return Fail(fmt::format(
      "model '{}' does not appear to support image generation directly (returned text: {})", model,
      text));
}

// The shared path of analysis, optimization and translation: one POST, one JSON answer, and its
// text handed back. An empty url and key mean the main server, as in server(). An empty text is
// not treated as a failure here.
Result<std::string> Client::textAnswer(const json& body, const std::string& url,
                                       const std::string& key, std::chrono::milliseconds limit,
                                       const char* decodeMessage, const char* statusMessage) const {
  BRK_TRY_ASSIGN(auto answer, send("POST", kGeneratePath, &body, limit, url, key));
  if (answer.status != 200)
    return Fail(New(apperrors::ErrorCode::kOllamaResponse, statusMessage, answer.body, kGeneratePath));
  auto decoded = DecodeBody<OptimizePromptResponse>(answer.body);
  // Only the start of the body goes into the error, whereas a bad status above keeps the body in
  // full.
  if (!decoded)
    return Fail(New(apperrors::ErrorCode::kOllamaDecode, decodeMessage, Head(answer.body), kGeneratePath));
  return std::move(decoded->Response);
}

Result<std::string> Client::AnalyzeImage(const std::string& image, const std::string& model,
                                         const std::string& instruction) const {
  json body = {
      {"model", model},
      {"prompt", instruction.empty() ? std::string(kDefaultAnalysisInstruction) : instruction},
      {"images", json::array({image})},
      {"stream", false},
      {"keep_alive", "2h"}};
  // One snapshot supplies the switch, the address and the key, so a settings change in between
  // cannot mix old and new values. With analysis switched off, nothing is sent.
  auto cfg = config_->Get();
  if (!cfg->EnableAnalysis) return Fail("image analysis is disabled");
  return textAnswer(body, cfg->AnalysisURL, cfg->AnalysisAPIKey, limits_.analysis,
                    "failed to decode analysis response",
                    "Ollama API returned error during analysis");
}

Result<std::string> Client::OptimizePrompt(const std::string& prompt,
                                           const std::string& model) const {
  json body = {{"model", model},
               {"prompt", fmt::format("{}\n{}", kOptimizeInstruction, prompt)},
               {"stream", false},
               {"keep_alive", "2h"}};
  // Without a separate optimization server the url is empty, and the request goes to the main
  // server with its key.
  auto cfg = config_->Get();
  return textAnswer(body, cfg->OptimizationURL, cfg->OptimizationAPIKey, limits_.optimization,
                    "failed to decode optimization response",
                    "Ollama API error during prompt optimization");
}

Result<std::string> Client::TranslatePrompt(const std::string& text,
                                            const std::string& model) const {
  json body = {{"model", model},
               {"prompt", fmt::format("{}\n{}", kTranslateInstruction, text)},
               {"stream", false},
               {"keep_alive", "2h"}};
  // Translation has no settings of its own: it shares the server, the key and the time limit of
  // optimization.
  auto cfg = config_->Get();
  return textAnswer(body, cfg->OptimizationURL, cfg->OptimizationAPIKey, limits_.optimization,
                    "failed to decode translation response", "Ollama API error during translation");
}

Result<> Client::PreloadModel(const std::string& model) const {
  // An empty prompt with no tokens to predict makes the server load the model without writing
  // anything; "keep_alive" then holds it in memory for two hours.
  json body = {{"model", model},
               {"prompt", ""},
               {"stream", false},
               {"keep_alive", "2h"},
               {"options", {{"num_predict", 0}}}};
  // Loading a large model can take long, so this waits as long as a generation may. Only the
  // status of the answer is used.
  BRK_TRY_ASSIGN(auto answer,
                 send("POST", kGeneratePath, &body, generationLimit()));
  if (answer.status != 200)
    return Fail(New(apperrors::ErrorCode::kOllamaResponse, "Ollama API returned non-OK status for preload",
                    fmt::format("status: {}", answer.status), kGeneratePath));
  return {};
}

// Gives failures an error code and debug text, unlike ShowModel, which asks the same endpoint but
// returns plain errors. The two also name the model under different keys, "model" here and "name"
// there.
Result<ShowModelResponse> Client::GetModelInfo(const std::string& model) const {
  json body = {{"model", model}};
  BRK_TRY_ASSIGN(auto answer, send("POST", "/api/show", &body, limits_.show));
  if (answer.status != 200)
    return Fail(New(apperrors::ErrorCode::kOllamaModel, "ollama API returned error status for model info",
                    fmt::format("status: {}, body: {}", answer.status, answer.body), "/api/show"));
  auto decoded = DecodeBody<ShowModelResponse>(answer.body);
  if (!decoded)
    return Fail(New(apperrors::ErrorCode::kOllamaDecode, "failed to decode show response",
                    Head(answer.body), "/api/show"));
  return decoded;
}

Result<ShowModelResponse> Client::ShowModel(const std::string& model) const {
  json body = {{"name", model}};
  BRK_TRY_ASSIGN(auto answer, send("POST", "/api/show", &body, limits_.show));
  // The bare status is all the caller learns; the server's text is dropped.
  if (answer.status != 200) return Fail(fmt::format("status {}", answer.status));
  return DecodeBody<ShowModelResponse>(answer.body);
}

Result<std::vector<ModelInfo>> Client::ListModelsDetailed() const {
  BRK_TRY_ASSIGN(auto answer, send("GET", "/api/tags", nullptr, limits_.tags));
  if (answer.status != 200)
    return Fail(New(apperrors::ErrorCode::kOllamaResponse,
                    "Ollama API returned non-OK status for model list",
                    fmt::format("status: {}, body: {}", answer.status, answer.body), "/api/tags"));
  auto decoded = DecodeBody<ListModelsResponse>(answer.body);
  if (!decoded) {
    spdlog::error("Failed to decode Ollama model list: {}", decoded.error().Text());
    return Fail(New(apperrors::ErrorCode::kOllamaDecode, "failed to decode model list response",
                    decoded.error().Text()));
  }
  return std::move(decoded->Models);
}

Result<std::vector<std::string>> Client::ListModels() const {
  BRK_TRY_ASSIGN(auto models, ListModelsDetailed());
  std::vector<std::string> names;
  names.reserve(models.size());
  // Moves each name out of a list that is thrown away afterwards; the server's order is kept.
  for (auto& m : models) names.push_back(std::move(m.Name));
  return names;
}

// Tells three cases apart: a failure when the request itself fails, false when the server answers
// with a status other than 200, and true for a 200, even if its version cannot be read.
Result<bool> Client::Ping() const {
  BRK_TRY_ASSIGN(auto version, Version());
  return version.has_value();
}

Result<std::optional<std::string>> Client::Version() const {
  BRK_TRY_ASSIGN(auto answer, send("GET", "/api/version", nullptr, limits_.ping));
  // No value means a bad status, while an empty string means a 200 without a readable version.
  // Ping relies on this difference.
  if (answer.status != 200) return std::nullopt;
  auto parsed = core::Parse(answer.body);
  if (!parsed || !parsed->is_object()) return std::string();
  auto v = parsed->find("version");
  return v != parsed->end() && v->is_string() ? v->get<std::string>() : std::string();
}

// Reads three numbers parted by dots, after an optional "v": "v0.32.5" gives {0, 32, 5} and
// kAvailable. Text after the third number is ignored, so "0.32.6-rc1" counts as 0.32.6 and gives
// kRemoved.
ImageGeneration ImageGenerationOf(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  std::array<int, 3> parts{};
  for (int& part : parts) {
    auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), part);
    // Catches an empty text, a part that is no number and one too large for an int.
    if (ec != std::errc()) return ImageGeneration::kUnknown;
    version.remove_prefix(static_cast<std::size_t>(end - version.data()));
    // Comparing addresses finds the last part, which needs no dot after it. "0.14" fails here, as
    // its second part must have one.
    if (&part != &parts.back()) {
      if (!version.starts_with('.')) return ImageGeneration::kUnknown;
      version.remove_prefix(1);
    }
  }
  // Arrays compare number by number from the left, so 0.9.20 is below 0.14.3, which a comparison
  // of the texts would get wrong. Versions below the first bound give kUnknown, not kRemoved.
  if (parts < std::array<int, 3>{0, 14, 3}) return ImageGeneration::kUnknown;
  if (parts < std::array<int, 3>{0, 32, 6}) return ImageGeneration::kAvailable;
  return ImageGeneration::kRemoved;
}

// The code alone is not enough, since GetModelInfo uses the same one for its own failures; the
// server's sentence in the debug text decides. A plain error without an AppError gives false.
bool IsImageGenerationRemoved(const Error& e) {
  const auto* app = FindAppError(e);
  return app && app->Code == apperrors::ErrorCode::kOllamaModel &&
         app->DebugInfo.find(kRemovedText) != std::string::npos;
}

// Runs under the caller's context and not the client's own, so a single download can be cancelled
// by itself.
Result<> Client::PullModel(const core::Context& ctx, const std::string& model,
                           const PullCallback& progress) const {
  BRK_TRY_ASSIGN(auto target, server({}, {}));
  const serverapi::Call call{.method = "POST",
                             .path = "/api/pull",
                             .json = core::Dump(json{{"model", model}, {"stream", true}}),
                             .timeout = limits_.pull,
                             .line_cap = kPullLineCap};

  // Stopping the stream from the handler does not make the call fail, so the error has to be
  // remembered here or the pull would pass for a success.
  std::optional<std::string> stream_error;
  auto on_line = [&](std::string_view line) {
    auto parsed = core::Parse(line);
    // A line that cannot be read is skipped and the download goes on; one odd progress line should
    // not end it.
    if (!parsed) return true;
    auto decoded = Decode<PullStreamResponse>(*parsed);
    if (!decoded) return true;
    PullProgressEvent event;
    event.Model = model;
    if (!decoded->Error.empty()) {
      event.Status = "error";
      event.Error = decoded->Error;
      // The listener hears of the error as an event before the stream stops, and the caller gets
      // it again as the failed result.
      if (progress) progress(event);
      stream_error = decoded->Error;
      return false;
    }
    event.Status = decoded->Status;
    event.Digest = decoded->Digest;
    event.Completed = decoded->Completed;
    event.Total = decoded->Total;
    // 50 of 200 gives 25; the conversion to double comes first, as whole-number division would
    // give 0. Steps without a total stay at 0 until the "success" line, which reports 100.
    if (decoded->Total > 0)
      event.Percent =
          static_cast<double>(decoded->Completed) / static_cast<double>(decoded->Total) * 100;
    else
      event.Percent = decoded->Status == "success" ? 100 : 0;
    if (progress) progress(event);
    return true;
  };

  auto out = serverapi::SendStreamed(target, call, ctx, on_line);
  // Checked in order of cause: the request itself, then the HTTP status, then an error reported
  // within a stream that was otherwise fine.
  if (!out) return FailWrap(fmt::format("ollama pull failed for model {}", model), out.error());
  if (out->status != 200)
    return Fail(fmt::format("ollama pull returned non-200 status: {}", out->status));
  if (stream_error)
    return Fail(fmt::format("ollama pull stream error for model {}: {}", model, *stream_error));
  return {};
}

}  // namespace brishka::ollama
