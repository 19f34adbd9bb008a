/*
 * Generates a picture with one blocking txt2img request while a second thread polls the server's
 * progress. Three nested contexts steer this: the caller's, a child carrying the time limit, and a
 * child of that which stops the watcher. Once the request returns, the watcher is joined, then
 * cancellation, transport failure, HTTP status and image are checked in that order. Interrupts run
 * on the application's context, because the job's own may already have ended.
 */
#include "imageapi/webui_client.h"

#include <fmt/format.h>

#include <thread>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/try.h"
#include "imageapi/image_server.h"

namespace brishka::imageapi {
namespace {

using apperrors::ErrorCode;
using apperrors::New;
using nlohmann::json;

constexpr const char* kServerName = "WebUI server";
constexpr const char* kTxt2ImgPath = "/sdapi/v1/txt2img";
// The query keeps the preview image out of the answer, so frequent looks stay small.
constexpr const char* kProgressPath = "/sdapi/v1/progress?skip_current_image=true";
constexpr const char* kInterruptPath = "/sdapi/v1/interrupt";
constexpr const char* kModelsPath = "/sdapi/v1/sd-models";

// Accepts any JSON value: a non-object, a missing key or a number written as 20.0 gives nullopt.
std::optional<std::int64_t> Integer(const json& obj, const char* key) {
  const json* value = obj.is_object() ? core::FindKey(obj, key) : nullptr;
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

// The seed the server says it used: the answer's "info" is a JSON text (an object on
// some servers) with "seed" or "all_seeds".
std::optional<std::int64_t> ReportedSeed(const json& answer) {
  const json* info = core::FindKey(answer, "info");
  if (!info) return std::nullopt;
  json parsed;
  // Text needs a second parse, being JSON inside a JSON string; an object is used as it is.
  if (info->is_string()) {
    auto text = core::Parse(info->get<std::string>());
    if (!text) return std::nullopt;
    parsed = std::move(*text);
  } else {
    parsed = *info;
  }
  // Values outside 0..kMaxSeed, such as -1, count as not reported.
  auto usable = [](std::optional<std::int64_t> seed) {
    return seed && *seed >= 0 && *seed <= kMaxSeed ? seed : std::nullopt;
  };
  if (auto seed = usable(Integer(parsed, "seed"))) return seed;
  // An unusable "seed" falls through to here: {"seed": -1, "all_seeds": [42]} gives 42. The first
  // entry is enough, as one picture is requested.
  if (const json* all = parsed.is_object() ? core::FindKey(parsed, "all_seeds") : nullptr;
      all && all->is_array() && !all->empty() && all->front().is_number_integer())
    return usable(all->front().get<std::int64_t>());
  return std::nullopt;
}

// The steps of a progress answer while a generation runs; nullopt when idle or unreadable.
std::optional<PictureProgress> StepsOf(std::string_view body) {
  auto parsed = core::Parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json* state = core::FindKey(*parsed, "state");
  if (!state) return std::nullopt;
  auto step = Integer(*state, "sampling_step"), total = Integer(*state, "sampling_steps");
  // A total of zero means no sampling is under way. The upper bound also keeps both casts to int
  // in range.
  if (!step || !total || *total <= 0 || *total > 100'000) return std::nullopt;
  // The step is held within the total, so 25 of 20 is reported as 20 of 20.
  return PictureProgress{.step = static_cast<int>(std::clamp<std::int64_t>(*step, 0, *total)),
                         .total = static_cast<int>(*total)};
}

}  // namespace

std::optional<std::vector<std::string>> CheckpointTitles(const json& sd_models) {
  if (!sd_models.is_array()) return std::nullopt;
  std::vector<std::string> titles;
  // One entry that is not an object rejects the whole answer, whereas an object without a usable
  // title is merely skipped.
  for (const auto& item : sd_models) {
    if (!item.is_object()) return std::nullopt;
    const json* title = core::FindKey(item, "title");
    if (title && title->is_string() && !title->get<std::string>().empty())
      titles.push_back(title->get<std::string>());
  }
  return titles;
}

WebUIClient::WebUIClient(core::Context app, std::string_view url, std::string key,
                         WebUIOptions options)
    : app_(std::move(app)),
      server_(ImageServer(url, std::move(key), kServerName)),
      options_(options) {
  if (options_.timeout.count() <= 0) options_.timeout = 300s;
}

Result<std::vector<std::string>> WebUIClient::ListModels(const core::Context& ctx) const {
  BRK_TRY_ASSIGN(auto titles, FetchJson<std::vector<std::string>>(
                                  server_, ctx, kModelsPath, options_.request_timeout, kServerName,
                                  "model list", CheckpointTitles));
  std::vector<std::string> names;
  // GenerateImage strips this prefix again, so a listed name can be passed back as the request's
  // model.
  for (const auto& title : titles) names.push_back(kModelPrefix + title);
  return names;
}

Result<Picture> WebUIClient::GenerateImage(const PictureRequest& request, const core::Context& ctx,
                                           const ProgressCallback& on_progress) const {
  // Checked first, so a bad seed costs no request.
  BRK_TRY(CheckSeed(request));
  // Keeps insertion order, so equal requests give identical body text.
  nlohmann::ordered_json body;
  body["prompt"] = request.prompt;
  if (!request.negative_prompt.empty()) body["negative_prompt"] = request.negative_prompt;
  // Sent as a pair or not at all: 512x0 leaves both to the server.
  if (request.width > 0 && request.height > 0) {
    body["width"] = request.width;
    body["height"] = request.height;
  }
  if (request.steps > 0) body["steps"] = request.steps;
  body["seed"] = request.seed;
  body["batch_size"] = 1;
  body["n_iter"] = 1;
  if (const std::string model = WithoutModelPrefix(request.model); !model.empty()) {
    body["override_settings"] = {{"sd_model_checkpoint", model}};
    body["override_settings_restore_afterwards"] = true;
  }

  // The picture's time limit is this context's deadline, so that running out of time is
  // told apart from the other failures; the transport's own limit is only a backstop.
  const core::Context picture = core::Context::WithTimeout(ctx, options_.timeout);
  Result<serverapi::Answer> answer;
  {
    // Ends with the caller's context, at the time limit, or through the explicit Cancel below.
    const core::Context watch = core::Context::WithCancel(picture);
    // Declared after the context it reads by reference, so the join at the end of the scope
    // happens while that context still exists.
    std::jthread watcher;
    if (on_progress) watcher = std::jthread([&] { WatchProgress(watch, on_progress); });
    // The extra 5 s (305 s by default) lets the context's deadline fire before the transport's.
    answer = serverapi::Send(server_,
                             {.method = "POST",
                              .path = kTxt2ImgPath,
                              .json = core::Dump(body),
                              .timeout = options_.timeout + 5s,
                              .body_cap = options_.image_body_cap},
                             picture);
    // The thread's function takes no stop token, so this is what ends it; without it the join
    // could wait until the time limit.
    watch.Cancel();
  }  // the watcher has ended: no progress report comes after this point
  // Tests the caller's context, not the picture's, which is also done after a timeout.
  // Cancellation wins even over an answer that has arrived.
  if (ctx.Done()) {
    // Only while our request was still open is the generation the server runs ours.
    const std::string outcome = answer ? "the server's answer is dropped" : Interrupt();
    return Fail(Wrap("picture cancelled; " + outcome, Error::Canceled()));
  }
  if (!answer) {
    // The interrupt's outcome is ignored here; the caller gets the transport error.
    if (picture.Done()) Interrupt();  // out of time: nobody will take that picture
    return Fail(answer.error());
  }
  if (!answer->Ok())
    return Fail(New(ErrorCode::kOllamaResponse,
                    fmt::format("{} error during generation: {}", kServerName,
                                serverapi::ErrorMessage(answer->body)),
                    fmt::format("status: {}", answer->status), kTxt2ImgPath));

  auto parsed = core::Parse(answer->body);
  if (!parsed || !parsed->is_object())
    return Fail(New(ErrorCode::kOllamaDecode,
                    fmt::format("failed to decode {} response", kServerName),
                    Shortened(answer->body), kTxt2ImgPath));
  std::string image;
  if (const json* images = core::FindKey(*parsed, "images");
      images && images->is_array() && !images->empty() && images->front().is_string())
    image = images->front().get<std::string>();
  // Covers a missing or empty list, a first entry that is not text, and an empty string.
  if (image.empty())
    return Fail(New(ErrorCode::kOllamaResponse,
                    fmt::format("{} returned no image data", kServerName), "", kTxt2ImgPath));
  // Decoded purely as a check; the picture keeps the base64 text.
  if (!core::Base64Decode(image))
    return Fail(New(ErrorCode::kOllamaDecode,
                    fmt::format("{} returned invalid image data", kServerName), "", kTxt2ImgPath));
  return Picture{std::move(image), ReportedSeed(*parsed).value_or(request.seed)};
}

void WebUIClient::WatchProgress(const core::Context& watch,
                                const ProgressCallback& on_progress) const {
  std::optional<PictureProgress> last;
  // Waits before the first look, so a picture finished within one interval reports nothing.
  while (!watch.WaitFor(options_.progress_interval)) {
    // Passing the watch context lets a cancel cut short a look in flight, which would otherwise
    // delay the join.
    auto look = serverapi::Send(
        server_, {.path = kProgressPath, .timeout = options_.request_timeout}, watch);
    if (!look || !look->Ok()) {
      // A server without the route is not asked again; a failed look is only a gap.
      if (look && look->status == 404) return;
      continue;
    }
    auto steps = StepsOf(look->body);
    // An idle or unreadable look leaves the last report in place, so 5/20, idle, 5/20 is reported
    // once.
    if (steps && steps != last) on_progress(*steps);
    if (steps) last = steps;
  }
}

std::string WebUIClient::Interrupt() const {
  // The caller waits for this request, so it is capped at 5 s: the default 10 s becomes 5 s, while
  // 2 s stays 2 s.
  auto answer = serverapi::Send(
      server_,
      {.method = "POST",
       .path = kInterruptPath,
       .timeout = std::min(options_.request_timeout, std::chrono::milliseconds(5s))},
      app_);
  // Failures become text for the cancellation message, so they never replace the cancellation
  // itself.
  if (!answer) return "the server could not be told to stop: " + answer.error().Text();
  if (!answer->Ok())
    return fmt::format("the server answered the interrupt with status {}: {}", answer->status,
                       serverapi::ErrorMessage(answer->body));
  return "interrupted on the server";
}

}  // namespace brishka::imageapi
