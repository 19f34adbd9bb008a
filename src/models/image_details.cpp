#include "models/image_details.h"

#include <stdexcept>

#include "core/json.h"

namespace brishka::models {
namespace {

using nlohmann::json;

template <class T>
void Get(const json& j, std::string_view key, T& out) {
  if (auto r = core::DecodeKey(j, key, out); !r) throw std::invalid_argument(r.error().Text());
}

template <class T>
void GetOptional(const json& j, std::string_view key, std::optional<T>& out) {
  const json* v = core::FindKey(j, key);
  if (!v || v->is_null()) return out.reset();
  T value{};
  Get(j, key, value);
  out = std::move(value);
}

template <class T>
json OrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

void to_json(json& j, const ImageDetails& d) {
  j = json{{"id", d.ID},
           {"filename", d.Filename},
           {"blurhash", d.BlurHash},
           {"width", d.Width},
           {"height", d.Height},
           {"generation_time_ms", d.GenerationTimeMs},
           {"model", d.Model},
           {"prompt_history_id", d.PromptHistoryID},
           {"created_at", d.CreatedAt},
           {"num_inference_steps", d.NumInferenceSteps},
           {"seed", d.Seed},
           {"is_random_seed", d.IsRandomSeed},
           {"upscale_scale", d.UpscaleScale},
           {"brand_anchor_id", d.BrandAnchorID},
           {"brand_anchor_ids", OrNull(d.BrandAnchorIDs)},
           {"path", d.Path},
           {"image_url", d.ImageURL},
           {"file_size", d.FileSize},
           {"prompt", d.Prompt},
           {"generation_prompt", d.GenerationPrompt},
           {"tags", OrNull(d.Tags)},
           {"image_count", d.ImageCount},
           {"last_generated", d.LastGenerated},
           {"brand_anchor_name", d.BrandAnchorName},
           {"folder_id", d.FolderID},
           {"entry_type", d.EntryType},
           {"batch_anchors", d.BatchAnchors}};
  core::PutOmitEmpty(j, "batch_values", d.BatchValues);
  if (d.BatchValuesDerived) j["batch_values_derived"] = true;
  core::PutOmitEmpty(j, "batch_vars", d.BatchVars);
}

void from_json(const json& j, ImageDetails& d) {
  d = {};
  Get(j, "id", d.ID);
  Get(j, "filename", d.Filename);
  Get(j, "blurhash", d.BlurHash);
  Get(j, "width", d.Width);
  Get(j, "height", d.Height);
  Get(j, "generation_time_ms", d.GenerationTimeMs);
  Get(j, "model", d.Model);
  Get(j, "prompt_history_id", d.PromptHistoryID);
  Get(j, "created_at", d.CreatedAt);
  Get(j, "num_inference_steps", d.NumInferenceSteps);
  Get(j, "seed", d.Seed);
  Get(j, "is_random_seed", d.IsRandomSeed);
  Get(j, "upscale_scale", d.UpscaleScale);
  Get(j, "brand_anchor_id", d.BrandAnchorID);
  GetOptional(j, "brand_anchor_ids", d.BrandAnchorIDs);
  Get(j, "path", d.Path);
  Get(j, "image_url", d.ImageURL);
  Get(j, "file_size", d.FileSize);
  Get(j, "prompt", d.Prompt);
  Get(j, "generation_prompt", d.GenerationPrompt);
  Get(j, "batch_values", d.BatchValues);
  Get(j, "batch_values_derived", d.BatchValuesDerived);
  GetOptional(j, "tags", d.Tags);
  Get(j, "image_count", d.ImageCount);
  Get(j, "last_generated", d.LastGenerated);
  Get(j, "brand_anchor_name", d.BrandAnchorName);
  Get(j, "folder_id", d.FolderID);
  Get(j, "entry_type", d.EntryType);
  Get(j, "batch_anchors", d.BatchAnchors);
  Get(j, "batch_vars", d.BatchVars);
}

}  // namespace brishka::models
