// The history export file and its import: a JSON array of history entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/database.h"
#include "database/records.h"

namespace brishka::exchange {

// The export file's text: two-space indentation, <, > and & escaped as \u003c, \u003e,
// \u0026, no final line break. An empty list gives "[]".
Result<std::string> EncodeExport(const std::vector<database::PromptHistoryEntry>& entries);

// One entry as one object in the same form ("metadata.json" of an entry archive).
Result<std::string> EncodeEntry(const database::PromptHistoryEntry& entry);

// Decodes an import file (keys matched without regard to case, unknown keys ignored,
// JSON null = no entries). Fails with the decoder's own message, unwrapped.
Result<std::vector<database::PromptHistoryEntry>> DecodeImport(std::string_view text);

// Adds every entry that has no equal entry yet (prompt, model, seed, size, steps, anchor
// name and id, entry type; anchor id list "[]" and batch-anchors flag false) into the
// default folder 1, with its tags and the time of the import. Returns
// "Imported %d new entries. Skipped %d duplicates.". Per-entry failures only show in the
// counts (a failed lookup counts nowhere) and in the error log. The caller serialises
// imports; this function takes no lock of its own beyond the database's.
std::string ImportEntries(database::Database& db,
                          const std::vector<database::PromptHistoryEntry>& entries);

}  // namespace brishka::exchange
