/*
 * Tells which kind of image server answers at an address by sending GETs one after another and
 * stopping at the first recognisable answer. Detect holds the sequence for both public functions;
 * its `details` flag decides whether the extra request for the current checkpoint or the model
 * list is made. Probe turns an unhelpful answer into null JSON, which the readers reject, so
 * control falls through to the next kind. OpenAI-compatible is the remainder, chosen by
 * elimination and not confirmed by a probe.
 */
#include "imageapi/detect.h"

#include <fmt/format.h>

#include "apperrors/app_error.h"
#include "core/json.h"
#include "core/try.h"
#include "imageapi/client.h"
#include "imageapi/image_server.h"
#include "imageapi/picture.h"
#include "imageapi/sdcpp_client.h"
#include "imageapi/webui_client.h"
#include "serverapi/request.h"

namespace brishka::imageapi {
namespace {

using apperrors::ErrorCode;
using apperrors::New;

// The limit is per request. A full detection sends at most three in a row, so a slow server can
// hold the caller for about 15 s.
constexpr auto kProbeTime = 5s;

// One probe: the parsed body of a 2xx answer, null for any other answer; an error when
// there is no answer or the key is refused.
Result<nlohmann::json> Probe(const serverapi::Server& server, const core::Context& ctx,
                             const char* path) {
  BRK_TRY_ASSIGN(auto answer, serverapi::Send(server, {.path = path, .timeout = kProbeTime}, ctx));
  // A refused key has to stop the detection: read as "not this kind", it would let every such
  // server pass for an OpenAI-compatible one.
  if (answer.status == 401 || answer.status == 403)
    return Fail(New(ErrorCode::kOllamaResponse, "image server refused the API key",
                    fmt::format("status: {}, body: {}", answer.status, Shortened(answer.body)),
                    path));
  if (!answer.Ok()) return nlohmann::json();
  auto parsed = core::Parse(answer.body);
  // A 2xx body that is not JSON, such as a web page served for unknown paths, counts as no answer
  // to this probe.
  return parsed ? std::move(*parsed) : nlohmann::json();
}

// The probes in order; without `details`, only those that tell the kind.
Result<DetectedServer> Detect(const core::Context& ctx, std::string_view url, std::string_view key,
                              bool details) {
  const serverapi::Server server = ImageServer(url, std::string(key), "image server");
  if (server.base_url.empty())
    return Fail(New(ErrorCode::kValidation, "image API URL is not configured"));

  BRK_TRY_ASSIGN(auto capabilities, Probe(server, ctx, "/sdcpp/v1/capabilities"));
  if (auto name = LoadedModelName(capabilities))
    return DetectedServer{ImageServerKind::kSdCpp, {kModelPrefix + *name}, *name};

  BRK_TRY_ASSIGN(auto sd_models, Probe(server, ctx, "/sdapi/v1/sd-models"));
  if (auto titles = CheckpointTitles(sd_models)) {
    DetectedServer found{ImageServerKind::kWebUI, {}, ""};
    for (const auto& title : *titles) found.models.push_back(kModelPrefix + title);
    if (!details) return found;
    BRK_TRY_ASSIGN(auto options, Probe(server, ctx, "/sdapi/v1/options"));
    // Options that are missing or of another shape leave `detail` empty; the checkpoint list has
    // already settled the kind.
    if (const auto* current =
            options.is_object() ? core::FindKey(options, "sd_model_checkpoint") : nullptr;
        current && current->is_string())
      found.detail = current->get<std::string>();
    return found;
  }

  DetectedServer found{ImageServerKind::kOpenAI, {}, ""};
  if (!details) return found;
  auto models = NewClient(ctx, server.base_url, server.key, kProbeTime)->ListModels();
  // A failed listing is dropped on purpose: the kind stands and `models` stays empty.
  if (models) found.models = std::move(*models);
  return found;
}

}  // namespace

void to_json(nlohmann::json& j, const DetectedServer& s) {
  j = {{"kind", s.kind}, {"models", s.models}, {"detail", s.detail}};
}

Result<DetectedServer> DetectImageServer(const core::Context& ctx, std::string_view url,
                                         std::string_view key) {
  return Detect(ctx, url, key, true);
}

Result<ImageServerKind> DetectImageServerKind(const core::Context& ctx, std::string_view url,
                                              std::string_view key) {
  BRK_TRY_ASSIGN(auto found, Detect(ctx, url, key, false));
  return found.kind;
}

}  // namespace brishka::imageapi
