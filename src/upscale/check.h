// Probing an upscale service address from the settings, and the fixed offer of models
// and scales.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/context.h"

namespace brishka::upscale {

struct UpscaleCapabilities {
  bool Available = true;                   // "available"
  std::vector<std::string> UpscaleModels;  // "upscale_models"
  std::vector<int> SupportedScales;        // "supported_scales"
};
void to_json(nlohmann::json& j, const UpscaleCapabilities& c);

// Always available, the two Real-ESRGAN models, scale 4; asks no service.
UpscaleCapabilities GetUpscaleCapabilities();

// Tries the service's model lists (its own, OpenAI-style, Ollama-style), then its health
// route. Answers {"status":"ok","models":[...],"scales":[4]} or
// {"status":"error","error":text}; never fails. Each request is limited to `limit`.
nlohmann::json CheckUpscaleServer(const std::string& url, const core::Context& ctx,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace brishka::upscale
