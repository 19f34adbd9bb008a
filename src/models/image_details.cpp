/*
 * Converts ImageDetails to JSON and back. Both directions handle the generation settings first,
 * through the base record's own conversion, then the view's fields, all in one flat object. The
 * two key lists are written out by hand, so a key changed in one must be changed in the other.
 */
#include "models/image_details.h"

#include "core/json.h"

namespace brishka::models {

using nlohmann::json;

void to_json(json& j, const ImageDetails& d) {
  // Must come first: the assignment replaces whatever j held, and update() then merges the other
  // keys into that object.
  j = d.settings();
  j.update(json{{"id", d.ID},
                {"filename", d.Filename},
                {"blurhash", d.BlurHash},
                {"generation_time_ms", d.GenerationTimeMs},
                {"prompt_history_id", d.PromptHistoryID},
                {"created_at", d.CreatedAt},
                {"is_random_seed", d.IsRandomSeed},
                {"upscale_scale", d.UpscaleScale},
                {"path", d.Path},
                {"image_url", d.ImageURL},
                {"file_size", d.FileSize},
                {"prompt", d.Prompt},
                {"generation_prompt", d.GenerationPrompt},
                {"tags", core::OrNull(d.Tags)},
                {"image_count", d.ImageCount},
                {"last_generated", d.LastGenerated},
                {"brand_anchor_name", d.BrandAnchorName},
                {"folder_id", d.FolderID},
                {"entry_type", d.EntryType},
                {"batch_anchors", d.BatchAnchors}});
  // These keys are left out when they hold nothing; the reader then keeps the empty map or false
  // it starts from.
  core::PutOmitEmpty(j, "batch_values", d.BatchValues);
  if (d.BatchValuesDerived) j["batch_values_derived"] = true;
  core::PutOmitEmpty(j, "batch_vars", d.BatchVars);
}

void from_json(const json& j, ImageDetails& d) {
  // Clears a reused record, so that a missing key gives the zero value and not what was there
  // before.
  d = {};
  generation::from_json(j, d.settings());
  core::GetKey(j, "id", d.ID);
  core::GetKey(j, "filename", d.Filename);
  core::GetKey(j, "blurhash", d.BlurHash);
  core::GetKey(j, "generation_time_ms", d.GenerationTimeMs);
  core::GetKey(j, "prompt_history_id", d.PromptHistoryID);
  core::GetKey(j, "created_at", d.CreatedAt);
  core::GetKey(j, "is_random_seed", d.IsRandomSeed);
  core::GetKey(j, "upscale_scale", d.UpscaleScale);
  core::GetKey(j, "path", d.Path);
  core::GetKey(j, "image_url", d.ImageURL);
  core::GetKey(j, "file_size", d.FileSize);
  core::GetKey(j, "prompt", d.Prompt);
  core::GetKey(j, "generation_prompt", d.GenerationPrompt);
  core::GetKey(j, "batch_values", d.BatchValues);
  core::GetKey(j, "batch_values_derived", d.BatchValuesDerived);
  // Tags is optional: no list at all, written as null, is not the same as an empty list.
  core::GetOptionalKey(j, "tags", d.Tags);
  core::GetKey(j, "image_count", d.ImageCount);
  core::GetKey(j, "last_generated", d.LastGenerated);
  core::GetKey(j, "brand_anchor_name", d.BrandAnchorName);
  core::GetKey(j, "folder_id", d.FolderID);
  core::GetKey(j, "entry_type", d.EntryType);
  core::GetKey(j, "batch_anchors", d.BatchAnchors);
  core::GetKey(j, "batch_vars", d.BatchVars);
}

}  // namespace brishka::models
