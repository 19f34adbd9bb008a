/*
 * Carries the command surface's records to and from JSON. Status and capabilities go out to the
 * page, and the page's configuration comes back in through the config component's own decoder.
 */
#include "app/records.h"

namespace brishka::app {

void to_json(nlohmann::json& j, const OllamaStatus& s) {
  j = {{"connected", s.Connected},     {"is_reachable", s.IsReachable},
       {"model_found", s.ModelFound},  {"selected_model", s.SelectedModel},
       {"version", s.Version},         {"image_generation", s.ImageGeneration}};
  if (!s.Error.empty()) j["error"] = s.Error;
}

void to_json(nlohmann::json& j, const ModelCapabilities& m) {
  j = {{"name", m.Name}, {"is_multimodal", m.IsMultimodal}, {"families", nlohmann::json::array()}};
  for (const auto& f : m.Families) j["families"].push_back(f);
}

void from_json(const nlohmann::json& j, AppConfig& c) {
  // DecodeOver fills this record in place, so what it holds beforehand is what a missing key
  // leaves. A new Config field with a non-zero default must be blanked here too.
  config::Config zero;
  zero.OllamaURL.clear();
  zero.SelectedModel.clear();
  zero.OptimizationModel.clear();
  zero.TranslationModel.clear();
  zero.ImageAnalysisModel.clear();
  zero.EnableAnalysis = false;
  zero.ImageOutputFormat.clear();
  zero.UpscaleURL.clear();
  zero.UpscaleModel.clear();
  zero.MaxParallelJobs = 0;
  zero.ModelParallelism.clear();
  zero.GenerationTimeout = 0;
  zero.UpscaleTimeout = 0;
  if (auto decoded = config::DecodeOver(j, zero); !decoded)
    throw std::invalid_argument(decoded.error().Text());
  // Assigned only after a successful decode, so a throw leaves `c` as it was.
  c.value = std::move(zero);
}

}  // namespace brishka::app
