// ImageDetails: one history entry (standing for its newest image) or one image, as the
// history and gallery views show it. The history list, the search and the image details
// all answer it; which fields each fills is said where it is filled.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "generation/settings.h"

namespace brishka::models {

// The generation settings are the shared record's (generation/settings.h).
struct ImageDetails : generation::Settings {
  std::int64_t ID = 0;                         // "id"
  std::string Filename;                        // "filename"
  std::string BlurHash;                        // "blurhash"
  std::int64_t GenerationTimeMs = 0;           // "generation_time_ms"
  std::int64_t PromptHistoryID = 0;            // "prompt_history_id"
  std::string CreatedAt;                       // "created_at"
  bool IsRandomSeed = false;                   // "is_random_seed"
  int UpscaleScale = 0;                        // "upscale_scale"
  std::string Path;                            // "path"
  std::string ImageURL;                        // "image_url"
  std::int64_t FileSize = 0;                   // "file_size"
  std::string Prompt;                          // "prompt"
  std::string GenerationPrompt;                // "generation_prompt"
  std::map<std::string, std::string> BatchValues;  // "batch_values", left out when empty
  bool BatchValuesDerived = false;             // "batch_values_derived", left out when false
  std::optional<std::vector<std::string>> Tags;  // "tags" (null when absent)
  int ImageCount = 0;                          // "image_count"
  std::string LastGenerated;                   // "last_generated"
  std::string BrandAnchorName;                 // "brand_anchor_name"
  std::int64_t FolderID = 0;                   // "folder_id"
  int EntryType = 0;                           // "entry_type"
  bool BatchAnchors = false;                   // "batch_anchors"
  std::map<std::string, std::vector<std::string>> BatchVars;  // "batch_vars", left out when empty
};

void to_json(nlohmann::json& j, const ImageDetails& d);
// Lenient: keys match without regard to case, missing keys keep the zero value; a
// value of the wrong type throws std::invalid_argument (a number a generation setting
// cannot hold, std::out_of_range).
void from_json(const nlohmann::json& j, ImageDetails& d);

}  // namespace brishka::models
