// DetectImageServer: which kind of image server answers at an address, the models it
// offers and what it calls itself, found by asking it the way each kind answers:
//   1. GET /sdcpp/v1/capabilities with a loaded model     -> stable-diffusion.cpp ("sdcpp"):
//      the loaded model is the one model and the detail
//   2. GET /sdapi/v1/sd-models answering a checkpoint list -> WebUI-style ("webui"): the
//      checkpoints are the models, the current one (GET /sdapi/v1/options) the detail
//   3. otherwise                                           -> OpenAI-compatible ("openai"):
//      the models of GET /v1/models when it lists them (none when it does not); no detail
// sd-server also answers the /sdapi/v1 routes, so the native probe comes first. Model
// names carry the "openai/" prefix, as every image-server model does in the program.
//
// Fails only when no kind can be told: the server cannot be reached (the request helper's
// connect failure, from the first probe), or it refuses the key (401 or 403 to a probe).
// Each probe is one GET within 5 s, carrying the key as a bearer token when there is one.
// Safe to call from several threads at once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/enum_names.h"
#include "core/error.h"

namespace brishka::imageapi {

enum class ImageServerKind { kOpenAI, kSdCpp, kWebUI };
constexpr core::EnumTable<ImageServerKind, 3> EnumNames(ImageServerKind) {
  return {{{ImageServerKind::kOpenAI, "openai"},
           {ImageServerKind::kSdCpp, "sdcpp"},
           {ImageServerKind::kWebUI, "webui"}}};
}

struct DetectedServer {
  ImageServerKind kind = ImageServerKind::kOpenAI;
  std::vector<std::string> models;
  std::string detail;  // the server's own model or version name; may be empty
};
// {"kind": "sdcpp"|"webui"|"openai", "models": [...], "detail": "..."}
void to_json(nlohmann::json& j, const DetectedServer& s);

Result<DetectedServer> DetectImageServer(const core::Context& ctx, std::string_view url,
                                         std::string_view key);

// Only the kind: the first two probes alone (the ones that fill in a WebUI-style server's
// current model or an OpenAI-compatible server's models are left out), so what the caller
// asks next of the server is its own request.
Result<ImageServerKind> DetectImageServerKind(const core::Context& ctx, std::string_view url,
                                              std::string_view key);

}  // namespace brishka::imageapi
