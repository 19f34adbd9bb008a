#include "database/records.h"

#include <stdexcept>

#include "core/json.h"

namespace brishka::database {
namespace {

using nlohmann::json;

// Decodes one key leniently (see records.h); a wrong type throws for the caller.
template <class T>
void Get(const json& j, std::string_view key, T& out) {
  if (auto r = core::DecodeKey(j, key, out); !r) throw std::invalid_argument(r.error().Text());
}

template <class T>
void GetOptional(const json& j, std::string_view key, std::optional<T>& out) {
  const json* v = core::FindKey(j, key);
  if (!v || v->is_null()) {
    out.reset();
    return;
  }
  T value{};
  Get(j, key, value);
  out = std::move(value);
}

template <class T>
json OrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

void to_json(json& j, const PromptHistoryEntry& e) {
  j = json{{"id", e.ID},
           {"parent_id", OrNull(e.ParentID)},
           {"prompt", e.Prompt},
           {"model", e.Model},
           {"width", e.Width},
           {"height", e.Height},
           {"brand_anchor_name", e.BrandAnchorName},
           {"brand_anchor_id", e.BrandAnchorID},
           {"timestamp", e.Timestamp},
           {"image_count", e.ImageCount},
           {"last_generated", e.LastGenerated},
           {"tags", OrNull(e.Tags)},
           {"preview_blurhash", e.PreviewBlurHash},
           {"preview_filename", e.PreviewFilename},
           {"num_inference_steps", e.NumInferenceSteps},
           {"seed", e.Seed},
           {"folder_id", e.FolderID},
           {"entry_type", e.EntryType},
           {"brand_anchor_ids", OrNull(e.BrandAnchorIDs)},
           {"batch_anchors", e.BatchAnchors}};
  core::PutOmitEmpty(j, "batch_vars", e.BatchVars);
}

void from_json(const json& j, PromptHistoryEntry& e) {
  e = {};
  Get(j, "id", e.ID);
  GetOptional(j, "parent_id", e.ParentID);
  Get(j, "prompt", e.Prompt);
  Get(j, "model", e.Model);
  Get(j, "width", e.Width);
  Get(j, "height", e.Height);
  Get(j, "brand_anchor_name", e.BrandAnchorName);
  Get(j, "brand_anchor_id", e.BrandAnchorID);
  Get(j, "timestamp", e.Timestamp);
  Get(j, "image_count", e.ImageCount);
  Get(j, "last_generated", e.LastGenerated);
  GetOptional(j, "tags", e.Tags);
  Get(j, "preview_blurhash", e.PreviewBlurHash);
  Get(j, "preview_filename", e.PreviewFilename);
  Get(j, "num_inference_steps", e.NumInferenceSteps);
  Get(j, "seed", e.Seed);
  Get(j, "folder_id", e.FolderID);
  Get(j, "entry_type", e.EntryType);
  GetOptional(j, "brand_anchor_ids", e.BrandAnchorIDs);
  Get(j, "batch_anchors", e.BatchAnchors);
  Get(j, "batch_vars", e.BatchVars);
}

void from_json(const json& j, AddPromptToHistoryParams& p) {
  p = {};
  Get(j, "prompt", p.Prompt);
  Get(j, "model", p.Model);
  Get(j, "width", p.Width);
  Get(j, "height", p.Height);
  Get(j, "num_inference_steps", p.NumInferenceSteps);
  Get(j, "seed", p.Seed);
  Get(j, "brand_anchor_name", p.BrandAnchorName);
  Get(j, "brand_anchor_id", p.BrandAnchorID);
  Get(j, "brand_anchor_ids", p.BrandAnchorIDs);
  Get(j, "tags", p.Tags);
  GetOptional(j, "parent_id", p.ParentID);
  Get(j, "folder_id", p.FolderID);
  Get(j, "batch_anchors", p.BatchAnchors);
}

void from_json(const json& j, UpdatePromptHistoryParams& p) {
  p = {};
  Get(j, "id", p.ID);
  Get(j, "prompt", p.Prompt);
  Get(j, "model", p.Model);
  Get(j, "width", p.Width);
  Get(j, "height", p.Height);
  Get(j, "num_inference_steps", p.NumInferenceSteps);
  Get(j, "seed", p.Seed);
  Get(j, "brand_anchor_name", p.BrandAnchorName);
  Get(j, "brand_anchor_id", p.BrandAnchorID);
  Get(j, "brand_anchor_ids", p.BrandAnchorIDs);
  Get(j, "batch_anchors", p.BatchAnchors);
}

void to_json(json& j, const GeneratedImage& g) {
  j = json{{"id", g.ID},
           {"prompt_history_id", g.PromptHistoryID},
           {"filename", g.Filename},
           {"blurhash", g.BlurHash},
           {"created_at", g.CreatedAt},
           {"path", g.Path},
           {"base64", g.Base64},
           {"image_url", g.ImageURL},
           {"tags", OrNull(g.Tags)},
           {"generation_time_ms", g.GenerationTime},
           {"width", g.Width},
           {"height", g.Height},
           {"model", g.Model},
           {"num_inference_steps", g.NumInferenceSteps},
           {"seed", g.Seed},
           {"is_random_seed", g.IsRandomSeed},
           {"file_size", g.FileSize},
           {"brand_anchor_id", g.BrandAnchorID},
           {"brand_anchor_ids", OrNull(g.BrandAnchorIDs)},
           {"upscale_scale", g.UpscaleScale},
           {"generation_prompt", g.GenerationPrompt}};
  core::PutOmitEmpty(j, "batch_values", g.BatchValues);
}

void from_json(const json& j, GeneratedImage& g) {
  g = {};
  Get(j, "id", g.ID);
  Get(j, "prompt_history_id", g.PromptHistoryID);
  Get(j, "filename", g.Filename);
  Get(j, "blurhash", g.BlurHash);
  Get(j, "created_at", g.CreatedAt);
  Get(j, "path", g.Path);
  Get(j, "base64", g.Base64);
  Get(j, "image_url", g.ImageURL);
  GetOptional(j, "tags", g.Tags);
  Get(j, "generation_time_ms", g.GenerationTime);
  Get(j, "width", g.Width);
  Get(j, "height", g.Height);
  Get(j, "model", g.Model);
  Get(j, "num_inference_steps", g.NumInferenceSteps);
  Get(j, "seed", g.Seed);
  Get(j, "is_random_seed", g.IsRandomSeed);
  Get(j, "file_size", g.FileSize);
  Get(j, "brand_anchor_id", g.BrandAnchorID);
  GetOptional(j, "brand_anchor_ids", g.BrandAnchorIDs);
  Get(j, "upscale_scale", g.UpscaleScale);
  Get(j, "generation_prompt", g.GenerationPrompt);
  Get(j, "batch_values", g.BatchValues);
}

void to_json(json& j, const Statistics& s) {
  j = json{{"total_images", s.TotalImages}, {"total_processing_ms", s.TotalProcessingMs}};
}

void to_json(json& j, const Folder& f) {
  j = json{{"id", f.ID}, {"name", f.Name}, {"created_at", f.CreatedAt}};
}

void from_json(const json& j, Folder& f) {
  f = {};
  Get(j, "id", f.ID);
  Get(j, "name", f.Name);
  Get(j, "created_at", f.CreatedAt);
}

void to_json(json& j, const BrandAnchor& a) {
  j = json{{"id", a.ID},         {"name", a.Name},
           {"prompt", a.Prompt}, {"group", a.Group},
           {"is_favorite", a.IsFavorite}, {"is_enabled", a.IsEnabled}};
}

void from_json(const json& j, BrandAnchor& a) {
  a = {};
  Get(j, "id", a.ID);
  Get(j, "name", a.Name);
  Get(j, "prompt", a.Prompt);
  Get(j, "group", a.Group);
  Get(j, "is_favorite", a.IsFavorite);
  Get(j, "is_enabled", a.IsEnabled);
}

void to_json(json& j, const ImageSize& s) {
  j = json{{"id", s.ID},         {"name", s.Name},          {"width", s.Width},
           {"height", s.Height}, {"is_enabled", s.IsEnabled}};
}

void from_json(const json& j, ImageSize& s) {
  s = {};
  Get(j, "id", s.ID);
  Get(j, "name", s.Name);
  Get(j, "width", s.Width);
  Get(j, "height", s.Height);
  Get(j, "is_enabled", s.IsEnabled);
}

std::string EncodeIDs(const std::vector<std::int64_t>& ids) { return core::Dump(json(ids)); }

std::optional<std::vector<std::int64_t>> DecodeIDs(const std::string& text) {
  if (text.empty() || text == "[]") return std::vector<std::int64_t>{};
  auto parsed = core::Parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& v : *parsed) {
    if (!v.is_number_integer()) return std::nullopt;
    ids.push_back(v.get<std::int64_t>());
  }
  return ids;
}

// nlohmann's objects keep their keys sorted, which is the stored form.
std::string encodeBatchVars(const BatchVarsMap& vars) {
  if (vars.empty()) return {};
  return core::Dump(json(vars));
}

BatchVarsMap parseBatchVars(const std::string& text) {
  if (text.empty()) return {};
  auto parsed = core::Parse(text);
  if (!parsed || !parsed->is_object()) return {};
  try {
    return parsed->get<BatchVarsMap>();
  } catch (const std::exception&) {
    return {};
  }
}

std::string EncodeBatchValues(const BatchValuesMap& values) {
  if (values.empty()) return {};
  return core::Dump(json(values));
}

BatchValuesMap DecodeBatchValues(const std::string& text) {
  if (text.empty()) return {};
  auto parsed = core::Parse(text);
  if (!parsed || !parsed->is_object()) return {};
  try {
    return parsed->get<BatchValuesMap>();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace brishka::database
