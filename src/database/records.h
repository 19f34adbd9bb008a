// The records the database stores hand out and take in, with the JSON form the page,
// the export file and the import read (keys as listed beside each field).
//
// Ids are 64-bit. Optional values that the page sees as null (a parent id no read ever
// fills, tags of an entry read by id, an id list whose stored text is no JSON array)
// are std::optional; every other field is a plain value whose zero is its "empty".
// Decoding (from_json) is lenient: keys match without regard to letter case, missing
// keys keep the zero value, a value of the wrong type throws std::invalid_argument (a
// number a generation setting cannot hold, std::out_of_range).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "generation/settings.h"

namespace brishka::database {

// Variable name -> the values of a batch recipe (prompt_history.batch_vars).
using BatchVarsMap = std::map<std::string, std::vector<std::string>>;
// Variable name -> the value one image of a batch was made with (generated_images.batch_values).
using BatchValuesMap = std::map<std::string, std::string>;

// Kinds of history entries (prompt_history.entry_type).
inline constexpr int kEntryGeneration = 0;  // also batch recipes and showcase recipes
inline constexpr int kEntryUpscale = 1;
inline constexpr int kEntryAnalysis = 2;

// The records below that carry generation settings embed the shared record
// (generation/settings.h: model, size, steps, seed, anchor ids; its keys are part of
// their JSON form).

// One history entry as the stores deliver it. ImageCount, LastGenerated, Tags and
// PreviewBlurHash are filled by the list and the search only.
struct PromptHistoryEntry : generation::Settings {
  std::int64_t ID = 0;                                 // "id"
  std::optional<std::int64_t> ParentID;               // "parent_id": never filled by a read
  std::string Prompt;                                  // "prompt"
  std::string BrandAnchorName;                         // "brand_anchor_name"
  std::string Timestamp;                               // "timestamp": RFC 3339, UTC
  int ImageCount = 0;                                  // "image_count"
  std::string LastGenerated;                           // "last_generated"
  std::optional<std::vector<std::string>> Tags;        // "tags"
  std::string PreviewBlurHash;                         // "preview_blurhash"
  std::string PreviewFilename;                         // "preview_filename"
  std::int64_t FolderID = 0;                           // "folder_id"
  int EntryType = 0;                                   // "entry_type"
  bool BatchAnchors = false;                           // "batch_anchors"
  BatchVarsMap BatchVars;                              // "batch_vars", left out when empty
};
void to_json(nlohmann::json& j, const PromptHistoryEntry& e);
void from_json(const nlohmann::json& j, PromptHistoryEntry& e);

// What a caller gives to add an entry or to look for an equal one (no JSON form).
// Absent anchor ids are stored as an empty list.
struct CreateHistoryParams : generation::Settings {
  std::string Prompt;
  std::string BrandAnchorName;
  std::vector<std::string> Tags;
  std::optional<std::int64_t> ParentID;
  std::int64_t FolderID = 0;
  int EntryType = 0;
  bool BatchAnchors = false;
  BatchVarsMap BatchVars;
};

// The page's record for the command AddPromptToHistory.
struct AddPromptToHistoryParams : generation::Settings {
  std::string Prompt;                       // "prompt"
  std::string BrandAnchorName;              // "brand_anchor_name"
  std::vector<std::string> Tags;            // "tags"
  std::optional<std::int64_t> ParentID;     // "parent_id"
  std::int64_t FolderID = 0;                // "folder_id"
  bool BatchAnchors = false;                // "batch_anchors"
};
void from_json(const nlohmann::json& j, AddPromptToHistoryParams& p);

// The page's record for the command UpdatePromptHistory.
struct UpdatePromptHistoryParams : generation::Settings {
  std::int64_t ID = 0;                      // "id"
  std::string Prompt;                       // "prompt"
  std::string BrandAnchorName;              // "brand_anchor_name"
  bool BatchAnchors = false;                // "batch_anchors"
};
void from_json(const nlohmann::json& j, UpdatePromptHistoryParams& p);

// One image row. Path and ImageURL are filled by the commands, FileSize by the list
// command only; Base64 is always empty and Tags always null here.
struct GeneratedImage : generation::Settings {
  std::int64_t ID = 0;                     // "id"
  std::int64_t PromptHistoryID = 0;        // "prompt_history_id": 0 when the image has no entry
  std::string Filename;                    // "filename": relative to the image folder
  std::string BlurHash;                    // "blurhash"
  std::string CreatedAt;                   // "created_at": RFC 3339, UTC
  std::string Path;                        // "path"
  std::string Base64;                      // "base64"
  std::string ImageURL;                    // "image_url"
  std::optional<std::vector<std::string>> Tags;  // "tags"
  std::int64_t GenerationTime = 0;         // "generation_time_ms"
  bool IsRandomSeed = false;               // "is_random_seed"
  std::int64_t FileSize = 0;               // "file_size"
  int UpscaleScale = 0;                    // "upscale_scale"
  std::string GenerationPrompt;            // "generation_prompt"
  BatchValuesMap BatchValues;              // "batch_values", left out when empty
};
void to_json(nlohmann::json& j, const GeneratedImage& g);
void from_json(const nlohmann::json& j, GeneratedImage& g);

// What a caller gives to record an image (no JSON form). HistoryID 0: no entry; absent
// anchor ids are stored as an empty list.
struct CreateImageParams : generation::Settings {
  std::int64_t HistoryID = 0;
  std::string Filename;
  std::string BlurHash;
  std::int64_t GenerationTime = 0;  // milliseconds
  bool IsRandomSeed = false;
  int UpscaleScale = 0;
  std::string GenerationPrompt;
  BatchValuesMap BatchValues;
};

// An image file brought in from another tool, as RecordImportedImages takes it (no
// JSON form). Entry: the entry to make when none matches (prompt, model, settings,
// tags, folder); Image: the row (its HistoryID is set by the record); times are
// "YYYY-MM-DD HH:MM:SS" in UTC, as the columns' defaults write them.
struct ImportedImage {
  CreateHistoryParams Entry;
  CreateImageParams Image;
  std::string ContentHash;
  std::string CreatedAt;
};

// Totals over every image row.
struct Statistics {
  std::int64_t TotalImages = 0;        // "total_images"
  std::int64_t TotalProcessingMs = 0;  // "total_processing_ms"
};
void to_json(nlohmann::json& j, const Statistics& s);

struct Folder {
  std::int64_t ID = 0;    // "id"
  std::string Name;       // "name"
  std::string CreatedAt;  // "created_at": RFC 3339, UTC; empty in a just-created folder
};
void to_json(nlohmann::json& j, const Folder& f);
void from_json(const nlohmann::json& j, Folder& f);

// One page of the history list or of a search, in list order. `NextCursor` names where
// the next page starts; it is empty after the last page.
struct PromptHistoryPage {
  std::vector<PromptHistoryEntry> Entries;
  std::string NextCursor;
};

// How many history entries a folder holds.
struct FolderCount {
  std::int64_t FolderID = 0;  // "folder_id"
  std::int64_t Count = 0;     // "count"
};
void to_json(nlohmann::json& j, const FolderCount& c);

// A named style preset whose prompt goes in front of the user's prompt.
struct BrandAnchor {
  std::int64_t ID = 0;     // "id"
  std::string Name;        // "name"
  std::string Prompt;      // "prompt"
  std::string Group;       // "group" (column group_name)
  bool IsFavorite = false;  // "is_favorite"
  bool IsEnabled = false;   // "is_enabled"
};
void to_json(nlohmann::json& j, const BrandAnchor& a);
void from_json(const nlohmann::json& j, BrandAnchor& a);

struct ImageSize {
  std::int64_t ID = 0;     // "id"
  std::string Name;        // "name"
  int Width = 0;           // "width"
  int Height = 0;          // "height"
  bool IsEnabled = false;  // "is_enabled"
};
void to_json(nlohmann::json& j, const ImageSize& s);
void from_json(const nlohmann::json& j, ImageSize& s);

// Stored text forms of the list and map columns. Encoding never fails: an absent id
// list is "[]", an empty map is empty text. Decoding reports what the text holds:
// NULL or empty text gives an empty list; text that is no JSON array of integers gives
// nullopt; batch maps that do not decode give an empty map.
std::string EncodeIDs(const std::vector<std::int64_t>& ids);
std::string EncodeIDs(const std::optional<std::vector<std::int64_t>>& ids);
std::optional<std::vector<std::int64_t>> DecodeIDs(const std::string& text);
std::string encodeBatchVars(const BatchVarsMap& vars);
BatchVarsMap parseBatchVars(const std::string& text);
std::string EncodeBatchValues(const BatchValuesMap& values);
BatchValuesMap DecodeBatchValues(const std::string& text);

}  // namespace brishka::database
