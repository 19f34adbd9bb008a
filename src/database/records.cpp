/*
 * Converts the database records to and from JSON, and packs id lists and batch maps into the text
 * of single columns. nlohmann finds the to_json and from_json overloads by argument type, so
 * json(x) and get<T>() reach them without naming them. Records that carry generation settings
 * write those first and merge their own keys into the same object; decoding clears the target,
 * then fills the settings and the other fields. The column functions are stricter about shape but
 * do not throw on damaged text: they fall back to nullopt or an empty map.
 */
#include "database/records.h"

#include "core/json.h"

namespace brishka::database {

using nlohmann::json;

void to_json(json& j, const PromptHistoryEntry& e) {
  // Must come first: the assignment replaces j as a whole, while update only adds or overwrites
  // keys. Settings and entry thus end up side by side in one flat object.
  j = e.settings();
  j.update(json{{"id", e.ID},
                {"parent_id", core::OrNull(e.ParentID)},
                {"prompt", e.Prompt},
                {"brand_anchor_name", e.BrandAnchorName},
                {"timestamp", e.Timestamp},
                {"image_count", e.ImageCount},
                {"last_generated", e.LastGenerated},
                {"tags", core::OrNull(e.Tags)},
                {"preview_blurhash", e.PreviewBlurHash},
                {"preview_filename", e.PreviewFilename},
                {"folder_id", e.FolderID},
                {"entry_type", e.EntryType},
                {"batch_anchors", e.BatchAnchors}});
  // An empty map leaves the key out, and from_json reads a missing key as an empty map, so the
  // round trip holds.
  core::PutOmitEmpty(j, "batch_vars", e.BatchVars);
}

void from_json(const json& j, PromptHistoryEntry& e) {
  // Without the reset, a reused target would keep old values for keys that j lacks.
  e = {};
  generation::from_json(j, e.settings());
  core::GetKey(j, "id", e.ID);
  // parent_id and tags are the two fields written through OrNull, so they are read with the
  // optional form.
  core::GetOptionalKey(j, "parent_id", e.ParentID);
  core::GetKey(j, "prompt", e.Prompt);
  core::GetKey(j, "brand_anchor_name", e.BrandAnchorName);
  core::GetKey(j, "timestamp", e.Timestamp);
  core::GetKey(j, "image_count", e.ImageCount);
  core::GetKey(j, "last_generated", e.LastGenerated);
  core::GetOptionalKey(j, "tags", e.Tags);
  core::GetKey(j, "preview_blurhash", e.PreviewBlurHash);
  core::GetKey(j, "preview_filename", e.PreviewFilename);
  core::GetKey(j, "folder_id", e.FolderID);
  core::GetKey(j, "entry_type", e.EntryType);
  core::GetKey(j, "batch_anchors", e.BatchAnchors);
  core::GetKey(j, "batch_vars", e.BatchVars);
}

// The record has no entry type or batch variables, so such keys in the input are not looked at.
void from_json(const json& j, AddPromptToHistoryParams& p) {
  p = {};
  generation::from_json(j, p.settings());
  core::GetKey(j, "prompt", p.Prompt);
  core::GetKey(j, "brand_anchor_name", p.BrandAnchorName);
  core::GetKey(j, "tags", p.Tags);
  core::GetOptionalKey(j, "parent_id", p.ParentID);
  core::GetKey(j, "folder_id", p.FolderID);
  core::GetKey(j, "batch_anchors", p.BatchAnchors);
}

// Carries no tags, folder or parent; sending those keys has no effect on the result.
void from_json(const json& j, UpdatePromptHistoryParams& p) {
  p = {};
  generation::from_json(j, p.settings());
  core::GetKey(j, "id", p.ID);
  core::GetKey(j, "prompt", p.Prompt);
  core::GetKey(j, "brand_anchor_name", p.BrandAnchorName);
  core::GetKey(j, "batch_anchors", p.BatchAnchors);
}

void to_json(json& j, const GeneratedImage& g) {
  // Model, size, steps, seed, anchor ids and the negative prompt come from here, which is why they
  // are missing from the list below.
  j = g.settings();
  j.update(json{{"id", g.ID},
                {"prompt_history_id", g.PromptHistoryID},
                {"filename", g.Filename},
                {"blurhash", g.BlurHash},
                {"created_at", g.CreatedAt},
                {"path", g.Path},
                {"base64", g.Base64},
                {"image_url", g.ImageURL},
                {"tags", core::OrNull(g.Tags)},
                {"generation_time_ms", g.GenerationTime},
                {"is_random_seed", g.IsRandomSeed},
                {"file_size", g.FileSize},
                {"upscale_scale", g.UpscaleScale},
                {"generation_prompt", g.GenerationPrompt}});
  // A reader has to test for this key, as an image made outside a batch does not have it.
  core::PutOmitEmpty(j, "batch_values", g.BatchValues);
}

void from_json(const json& j, GeneratedImage& g) {
  g = {};
  generation::from_json(j, g.settings());
  core::GetKey(j, "id", g.ID);
  core::GetKey(j, "prompt_history_id", g.PromptHistoryID);
  core::GetKey(j, "filename", g.Filename);
  core::GetKey(j, "blurhash", g.BlurHash);
  core::GetKey(j, "created_at", g.CreatedAt);
  core::GetKey(j, "path", g.Path);
  core::GetKey(j, "base64", g.Base64);
  core::GetKey(j, "image_url", g.ImageURL);
  core::GetOptionalKey(j, "tags", g.Tags);
  core::GetKey(j, "generation_time_ms", g.GenerationTime);
  core::GetKey(j, "is_random_seed", g.IsRandomSeed);
  core::GetKey(j, "file_size", g.FileSize);
  core::GetKey(j, "upscale_scale", g.UpscaleScale);
  core::GetKey(j, "generation_prompt", g.GenerationPrompt);
  core::GetKey(j, "batch_values", g.BatchValues);
}

void to_json(json& j, const Statistics& s) {
  j = json{{"total_images", s.TotalImages}, {"total_processing_ms", s.TotalProcessingMs}};
}

void to_json(json& j, const Folder& f) {
  j = json{{"id", f.ID}, {"name", f.Name}, {"created_at", f.CreatedAt}};
}

void from_json(const json& j, Folder& f) {
  f = {};
  core::GetKey(j, "id", f.ID);
  core::GetKey(j, "name", f.Name);
  core::GetKey(j, "created_at", f.CreatedAt);
}

void to_json(json& j, const BrandAnchor& a) {
  j = json{{"id", a.ID},         {"name", a.Name},
           {"prompt", a.Prompt}, {"group", a.Group},
           {"is_favorite", a.IsFavorite}, {"is_enabled", a.IsEnabled}};
}

void from_json(const json& j, BrandAnchor& a) {
  a = {};
  core::GetKey(j, "id", a.ID);
  core::GetKey(j, "name", a.Name);
  core::GetKey(j, "prompt", a.Prompt);
  core::GetKey(j, "group", a.Group);
  core::GetKey(j, "is_favorite", a.IsFavorite);
  core::GetKey(j, "is_enabled", a.IsEnabled);
}

void to_json(json& j, const ImageSize& s) {
  j = json{{"id", s.ID},         {"name", s.Name},          {"width", s.Width},
           {"height", s.Height}, {"is_enabled", s.IsEnabled}};
}

void from_json(const json& j, ImageSize& s) {
  s = {};
  core::GetKey(j, "id", s.ID);
  core::GetKey(j, "name", s.Name);
  core::GetKey(j, "width", s.Width);
  core::GetKey(j, "height", s.Height);
  core::GetKey(j, "is_enabled", s.IsEnabled);
}

std::string EncodeIDs(const std::vector<std::int64_t>& ids) { return core::Dump(json(ids)); }

// Absent and empty lists both become "[]", so the difference is lost once stored: DecodeIDs
// returns an empty list for either.
std::string EncodeIDs(const std::optional<std::vector<std::int64_t>>& ids) {
  return ids ? EncodeIDs(*ids) : "[]";
}

// "[3,4]" gives {3, 4}, while "[3,\"x\"]" gives nullopt: one bad element rejects the list, so no
// caller sees part of it.
std::optional<std::vector<std::int64_t>> DecodeIDs(const std::string& text) {
  // Empty text is no valid JSON and would end as nullopt below, so it has to be caught before the
  // parser.
  if (text.empty() || text == "[]") return std::vector<std::int64_t>{};
  auto parsed = core::Parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& v : *parsed) {
    // 3.0 is refused too, since nlohmann parses it as a floating-point number.
    if (!v.is_number_integer()) return std::nullopt;
    ids.push_back(v.get<std::int64_t>());
  }
  return ids;
}

// nlohmann's objects keep their keys sorted, which is the stored form.
std::string encodeBatchVars(const BatchVarsMap& vars) {
  // Stored as empty text, not "{}"; parseBatchVars maps it back to an empty map.
  if (vars.empty()) return {};
  return core::Dump(json(vars));
}

BatchVarsMap parseBatchVars(const std::string& text) {
  if (text.empty()) return {};
  auto parsed = core::Parse(text);
  if (!parsed || !parsed->is_object()) return {};
  // An object can still hold the wrong values: {"color":"red"} has a string where a list is
  // expected, and get throws. Catching it here gives an empty map instead of an exception.
  try {
    return parsed->get<BatchVarsMap>();
  } catch (const std::exception&) {
    return {};
  }
}

// Keys come out sorted, so equal maps give equal text whatever order they were filled in.
std::string EncodeBatchValues(const BatchValuesMap& values) {
  if (values.empty()) return {};
  return core::Dump(json(values));
}

BatchValuesMap DecodeBatchValues(const std::string& text) {
  if (text.empty()) return {};
  auto parsed = core::Parse(text);
  if (!parsed || !parsed->is_object()) return {};
  // A value that is no string, as in {"count":2}, makes get throw; the whole map is then dropped,
  // including its good pairs, and GetImage still returns the image.
  try {
    return parsed->get<BatchValuesMap>();
  } catch (const std::exception&) {
    return {};
  }
}

void to_json(nlohmann::json& j, const FolderCount& c) {
  j = nlohmann::json{{"folder_id", c.FolderID}, {"count", c.Count}};
}

}  // namespace brishka::database
