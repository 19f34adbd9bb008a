/*
 * Answers model-list and image-generation requests for tests, with pictures drawn locally by
 * PhotoLikePng. Handle routes on method and path: it builds the model list itself and hands a
 * generation to Generate, which checks the body, waits out the configured delay and returns one
 * item with either a URL or base64 data. The setters, called directly or through ConfigureServer,
 * change state that later requests read. state_mu_ guards that state and is not recursive, so
 * ErrorBody, which locks it, must be called with the mutex free.
 */
#include "fake_image_api.h"

#include <fmt/format.h>

#include <random>

#include "core/base64.h"
#include "fake_png.h"

namespace brishka::fakes {
namespace {

using nlohmann::json;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FakeImageAPI::FakeImageAPI(int port)
    : models_(std::vector<std::string>{"flux-schnell", "sdxl-turbo"}) {
  // The members are initialised before Start runs, so a request that arrives at once already finds
  // the model list.
  Start(port);
}

// Stop has to be called here: Handle is virtual and uses members of this class, which are gone by
// the time the base destructor runs.
FakeImageAPI::~FakeImageAPI() { Stop(); }

void FakeImageAPI::SetModels(std::optional<std::vector<std::string>> ids) {
  std::lock_guard lock(state_mu_);
  models_ = std::move(ids);
}

void FakeImageAPI::SetErrorStyle(ErrorStyle style) {
  std::lock_guard lock(state_mu_);
  style_ = style;
}

void FakeImageAPI::SetImageDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(state_mu_);
  image_delay_ = d;
}

std::string FakeImageAPI::ErrorBody(const std::string& message, const std::string& type) const {
  ErrorStyle style;
  {
    std::lock_guard lock(state_mu_);
    style = style_;
  }
  // kObject leaves the switch for the return below. That envelope is the only one that carries
  // type; the other two drop it.
  switch (style) {
    case ErrorStyle::kString:
      return json{{"error", message}}.dump();
    case ErrorStyle::kTopLevelMessage:
      return json{{"error", "server_error"}, {"message", message}}.dump();
    case ErrorStyle::kObject:
      break;
  }
  return json{
      {"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}}
      .dump();
}

Reply FakeImageAPI::Unauthorized() const {
  Reply r;
  r.status = 401;
  r.body = ErrorBody("Incorrect API key provided.", "invalid_request_error");
  return r;
}

bool FakeImageAPI::ConfigureServer(const json& settings) {
  // Settings take effect one at a time in key order, and a false return does not undo those
  // already applied.
  for (const auto& [key, value] : settings.items()) {
    if (key == "models" && value.is_null()) {
      SetModels(std::nullopt);
    } else if (key == "models" && value.is_array()) {
      SetModels(value.get<std::vector<std::string>>());
    } else if (key == "error_style" && value.is_string()) {
      const std::string s = value;
      if (s == "object")
        SetErrorStyle(ErrorStyle::kObject);
      else if (s == "string")
        SetErrorStyle(ErrorStyle::kString);
      else if (s == "message")
        SetErrorStyle(ErrorStyle::kTopLevelMessage);
      else
        return false;
    } else if (key == "image_delay_ms" && value.is_number_integer()) {
      SetImageDelay(std::chrono::milliseconds(value.get<int>()));
    } else {
      return false;
    }
  }
  return true;
}

Reply FakeImageAPI::Handle(const RecordedRequest& request, const Fault* fault) {
  if (request.method == "GET" && request.path == "/v1/models") {
    std::lock_guard lock(state_mu_);
    // With no list set this stays null, whereas an empty list gives "data": [].
    json data = nullptr;
    if (models_) {
      data = json::array();
      for (const auto& id : *models_)
        data.push_back(
            {{"id", id}, {"object", "model"}, {"created", 1730000000}, {"owned_by", "local"}});
    }
    Reply r;
    r.body = json{{"object", "list"}, {"data", data}}.dump();
    return r;
  }
  if (request.method == "POST" && request.path == "/v1/images/generations")
    return Generate(request.Json(), fault);
  Reply r;
  r.status = 404;
  r.body = ErrorBody(fmt::format("Invalid URL ({} {})", request.method, request.path),
                     "invalid_request_error");
  return r;
}

Reply FakeImageAPI::Generate(const json& body, const Fault* fault) {
  auto error = [&](int status, const std::string& message) {
    Reply r;
    r.status = status;
    r.body = ErrorBody(message, "invalid_request_error");
    return r;
  };
  if (!body.is_object()) return error(400, "We could not parse the JSON body of your request.");
  const std::string prompt = body.value("prompt", "");
  if (prompt.empty()) return error(400, "prompt is required");
  const std::string model = body.value("model", "");
  std::chrono::milliseconds delay;
  bool known;
  {
    // The settings are copied under the lock and used after it, because the error lambda locks
    // state_mu_ again and a long delay must not block the setters.
    std::lock_guard lock(state_mu_);
    delay = image_delay_;
    const auto& ids = models_ ? *models_ : std::vector<std::string>{};
    // A request without a model passes. A named model must be listed, so with models_ unset each
    // named model gets the 404.
    known = model.empty() || std::find(ids.begin(), ids.end(), model) != ids.end();
  }
  if (!known) return error(404, fmt::format("The model '{}' does not exist.", model));
  int width = 1024, height = 1024;
  const std::string size = body.value("size", "");
  if (!size.empty()) {
    // "512x768" yields 512 and 768, while "512" fills just one number and is refused.
    if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
        width > 4096 || height > 4096)
      return error(400, fmt::format("Invalid size '{}'. Expected WIDTHxHEIGHT up to 4096.", size));
  }
  std::int64_t seed = body.contains("seed") && body["seed"].is_number_integer()
                          ? body["seed"].get<std::int64_t>()
                          : 0;
  if (seed <= 0) seed = static_cast<std::int64_t>(std::random_device{}());
  // Waiting comes after the checks, so a refused request is answered without the delay.
  if (delay.count() > 0 && SleepFor(delay)) return error(500, "server stopping");

  json item;
  // A URL is the default answer, and on that path no picture is drawn: the seed just names the
  // file.
  if (body.value("response_format", "url") != "b64_json") {
    item["url"] = "http://127.0.0.1/generated/" + std::to_string(seed) + ".png";
  } else if (fault && fault->kind == FaultKind::kInvalidBase64) {
    item["b64_json"] = "%%% not base64 %%%";
  } else {
    item["b64_json"] = core::Base64Encode(PhotoLikePng(width, height, prompt, seed));
  }
  item["revised_prompt"] = prompt;
  Reply r;
  r.body = json{{"created", Now()},
                {"data", json::array({item})},
                {"output_format", "png"},
                {"size", fmt::format("{}x{}", width, height)},
                {"usage", {{"total_tokens", 0}, {"input_tokens", 0}, {"output_tokens", 0}}}}
               .dump();
  return r;
}

}  // namespace brishka::fakes
