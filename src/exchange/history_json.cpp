/*
 * Turns history entries into JSON text and back, and adds decoded entries to a database. Both
 * encoders go through `ordered`, so a single entry and a full export have the same field order. An
 * import takes two calls: DecodeImport gives the entries or an error, and ImportEntries then
 * stores them one by one and answers a summary sentence. Exceptions from the JSON library become
 * error results in the encoders and the decoder.
 */
#include "exchange/history_json.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/json.h"
#include "core/try.h"

namespace brishka::exchange {

namespace {

// The record's field order, which the file keeps (the record's own JSON form is an
// unordered object).
constexpr const char* kFieldOrder[] = {
    "id",          "parent_id",        "prompt",          "model",
    "width",       "height",           "brand_anchor_name", "brand_anchor_id",
    "timestamp",   "image_count",      "last_generated",  "tags",
    "preview_blurhash", "preview_filename", "num_inference_steps", "seed",
    "folder_id",   "entry_type",       "brand_anchor_ids", "batch_anchors",
    "batch_vars",  "negative_prompt"};

// Copies the fields in kFieldOrder's sequence. A key the record leaves out is skipped, and a key
// missing from that list never reaches the file, so a new field has to be added there too.
nlohmann::ordered_json ordered(const database::PromptHistoryEntry& e) {
  nlohmann::json plain = e;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* key : kFieldOrder)
    if (auto it = plain.find(key); it != plain.end()) out[key] = nlohmann::ordered_json(*it);
  return out;
}

}  // namespace

Result<std::string> EncodeExport(const std::vector<database::PromptHistoryEntry>& entries) {
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries) list.push_back(ordered(e));
    return core::Dump(list, 2);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> EncodeEntry(const database::PromptHistoryEntry& entry) {
  try {
    return core::Dump(ordered(entry), 2);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::vector<database::PromptHistoryEntry>> DecodeImport(std::string_view text) {
  BRK_TRY_ASSIGN(auto parsed, core::Parse(text));
  // The text "null" is accepted as an empty list; any other value that is not an array makes the
  // conversion below throw.
  if (parsed.is_null()) return std::vector<database::PromptHistoryEntry>{};
  try {
    return parsed.get<std::vector<database::PromptHistoryEntry>>();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

std::string ImportEntries(database::Database& db,
                          const std::vector<database::PromptHistoryEntry>& entries) {
  int imported = 0;
  int skipped = 0;
  for (const auto& e : entries) {
    database::CreateHistoryParams p;
    p.settings() = e.settings();
    // Must follow the settings assignment, which would otherwise put the list back.
    p.BrandAnchorIDs.reset();  // an import keeps the anchor id, not the id list
    p.Prompt = e.Prompt;
    p.BrandAnchorName = e.BrandAnchorName;
    p.EntryType = e.EntryType;
    // Runs before tags and folder are filled in, so the lookup cannot take the imported entry's
    // own into account. An answer of 0 means that no match was found.
    auto found = db.FindExactPromptHistory(p);
    if (!found) continue;  // an entry we cannot compare is left out, counted nowhere
    if (*found != 0) {
      ++skipped;
      continue;
    }
    p.Tags = e.Tags.value_or(std::vector<std::string>{});
    p.FolderID = 1;  // imports always land in the default folder
    if (auto added = db.AddPromptToHistory(p); !added) {
      spdlog::error("Failed to import entry: {}", added.error().Text());
      continue;
    }
    ++imported;
  }
  // Failed entries show in neither number: of five entries with two added, one duplicate, one
  // failed lookup and one failed insert, this reports 2 and 1.
  return fmt::format("Imported {} new entries. Skipped {} duplicates.", imported, skipped);
}

}  // namespace brishka::exchange
