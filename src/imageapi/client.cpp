/*
 * Talks to an OpenAI-compatible image server: one call lists its models, the other makes a single
 * picture. NewClient cleans the address once, and both calls then go through send, which refuses
 * an empty address and passes the rest to serverapi::Send. Each checks the status before parsing,
 * then walks the JSON by hand, treating missing or null values as nothing there and wrong types as
 * a decoding error.
 */
#include "imageapi/client.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/try.h"

namespace brishka::imageapi {
namespace {

using apperrors::New;
using nlohmann::json;

constexpr const char* kGenerationsPath = "/v1/images/generations";

}  // namespace

Client::Client(core::Context ctx, std::string baseURL, std::string apiKey,
               std::chrono::milliseconds timeout)
    : ctx_(std::move(ctx)),
      server_{.base_url = std::move(baseURL),
              .key = std::move(apiKey),
              .connect_failed = "failed to connect to image API",
              .read_failed = "failed to read image API response"},
      timeout_(timeout) {}

std::shared_ptr<const Client> NewClient(core::Context ctx, std::string baseURL, std::string apiKey,
                                        std::chrono::milliseconds timeout) {
  std::string base = core::TrimSpace(baseURL);
  if (base.ends_with('/')) base.pop_back();
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  if (timeout.count() <= 0) timeout = 300s;
  return std::make_shared<const Client>(std::move(ctx), std::move(base), std::move(apiKey),
                                        timeout);
}

Result<serverapi::Answer> Client::send(const serverapi::Call& call) const {
  // NewClient has trimmed the address, so one made only of spaces, or just "/", ends up empty and
  // is refused here too.
  if (server_.base_url.empty())
    return Fail(New(apperrors::ErrorCode::kValidation, "image API URL is not configured"));
  return serverapi::Send(server_, call, ctx_);
}

Result<std::vector<std::string>> Client::ListModels() const {
  BRK_TRY_ASSIGN(auto answer, send({.path = "/v1/models", .timeout = 5s, .body_cap = kBodyCap}));
  if (answer.status != 200)
    return Fail(New(apperrors::ErrorCode::kOllamaResponse,
                    "image API returned non-OK status for model list",
                    fmt::format("status: {}, body: {}", answer.status, answer.body), "/v1/models"));
  auto bad = [&] {
    return Fail(New(apperrors::ErrorCode::kOllamaDecode, "failed to decode image API model list",
                    answer.body, "/v1/models"));
  };
  auto parsed = core::Parse(answer.body);
  // A bare JSON null passes this check and yields an empty list.
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return bad();
  std::vector<std::string> names;
  const json* data = parsed->is_object() ? core::FindKey(*parsed, "data") : nullptr;
  if (!data || data->is_null()) return names;  // "data": null when nothing is installed
  if (!data->is_array()) return bad();
  for (const auto& item : *data) {
    if (item.is_null()) continue;
    if (!item.is_object()) return bad();
    const json* id = core::FindKey(item, "id");
    // An entry with a missing, null or empty id is skipped, but an id of another type, such as the
    // number 7, fails the whole list.
    if (id && !id->is_null() && !id->is_string()) return bad();
    if (id && id->is_string() && !id->get<std::string>().empty())
      names.push_back(kModelPrefix + id->get<std::string>());
  }
  return names;
}

Result<ImageResult> Client::GenerateImage(const std::string& prompt, const std::string& model,
                                          int width, int height, int steps,
                                          std::int64_t seed) const {
  // 7 is the length of kModelPrefix and must change with it. "openai/sdxl" is sent as "sdxl";
  // "openai/" alone becomes empty, and the model field is then left out.
  std::string name = model.starts_with(kModelPrefix) ? model.substr(7) : model;
  nlohmann::ordered_json body;
  if (!name.empty()) body["model"] = name;
  body["prompt"] = prompt;
  body["n"] = 1;
  // Both sides are needed: 512 by 0 sends no size at all.
  if (width > 0 && height > 0) body["size"] = fmt::format("{}x{}", width, height);
  body["response_format"] = "b64_json";
  if (steps > 0) body["steps"] = steps;
  if (seed > 0) body["seed"] = seed;

  BRK_TRY_ASSIGN(auto answer, send({.method = "POST",
                                    .path = kGenerationsPath,
                                    .json = core::Dump(body),
                                    .timeout = timeout_,
                                    .body_cap = kImageBodyCap}));
  if (answer.status != 200)
    return Fail(New(apperrors::ErrorCode::kOllamaResponse,
                    "image API error during generation: " + serverapi::ErrorMessage(answer.body),
                    fmt::format("status: {}", answer.status), kGenerationsPath));

  auto undecodable = [&] {
    // Only the first 200 bytes go into the error, since an image answer may be as large as 256
    // MiB.
    return Fail(New(apperrors::ErrorCode::kOllamaDecode, "failed to decode image API response",
                    answer.body.substr(0, 200), kGenerationsPath));
  };
  auto parsed = core::Parse(answer.body);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return undecodable();
  std::string image;
  // Missing or null data leaves image empty and ends in the "no image data" error below, while a
  // wrong type is reported as undecodable.
  const json* data = parsed->is_object() ? core::FindKey(*parsed, "data") : nullptr;
  if (data && !data->is_null()) {
    if (!data->is_array()) return undecodable();
    if (!data->empty()) {
      const json& first = data->front();
      if (!first.is_object() && !first.is_null()) return undecodable();
      const json* b64 = first.is_object() ? core::FindKey(first, "b64_json") : nullptr;
      if (b64 && !b64->is_null() && !b64->is_string()) return undecodable();
      if (b64 && b64->is_string()) image = b64->get<std::string>();
    }
  }
  if (image.empty())
    return Fail(New(apperrors::ErrorCode::kOllamaResponse, "image API returned no image data"));
  // Decoding serves only as a check; the caller gets the Base64 text itself.
  if (!core::Base64Decode(image))
    return Fail(New(apperrors::ErrorCode::kOllamaDecode, "image API returned invalid image data"));
  return ImageResult{std::move(image), seed > 0 ? seed : 0};
}

}  // namespace brishka::imageapi
