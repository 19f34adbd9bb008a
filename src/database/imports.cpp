// Images brought in from other tools: their entries, rows and content hashes.
#include <algorithm>

#include "core/try.h"
#include "database/sql.h"

namespace brishka::database {
namespace {

// The tag every imported entry carries, and by which an import finds the entry that
// its images join (a generated entry with the same prompt stays apart).
constexpr const char* kImportedTag = "imported";
// The start of each entry's prompt with its model, by which an import finds its entry.
constexpr const char* kPromptStartIndex = "idx_prompt_history_prompt_start";

Result<bool> HashRecorded(SQLite::Database& db, const std::string& hash) {
  return sql::Try([&] {
    SQLite::Statement q(db, fmt::format("SELECT 1 FROM {} f JOIN {} g ON g.id = f.image_id "
                                        "WHERE f.content_hash = ?",
                                        kImportedFilesTable, kGeneratedImagesTable));
    q.bind(1, hash);
    return q.executeStep();
  });
}

// The oldest imported entry with this prompt and model; 0 when there is none. A
// lookup in the index of the prompts' starts (kPromptStartIndex): a scan of every
// entry's prompt takes some 25 ms at 100,000 entries, once per imported file, under
// the database's lock. The "+" keeps the planner from trading the index for the full
// prompt's comparison, which it would do a row at a time.
Result<std::int64_t> FindImportedEntry(SQLite::Database& db, const CreateHistoryParams& e) {
  return sql::Try([&]() -> std::int64_t {
    SQLite::Statement q(db, fmt::format(
        "SELECT ph.id FROM {} ph WHERE substr(ph.prompt, 1, 32) = substr(?1, 1, 32) "
        "AND ph.model = ?2 AND +ph.prompt = ?1 AND ph.entry_type = ?3 "
        "AND EXISTS (SELECT 1 FROM {} t WHERE t.prompt_history_id = ph.id AND t.tag = ?4) "
        "ORDER BY ph.id LIMIT 1",
        kPromptHistoryTable, kPromptTagsTable));
    q.bind(1, e.Prompt);
    q.bind(2, e.Model);
    q.bind(3, e.EntryType);
    q.bind(4, kImportedTag);
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
  });
}

Result<bool> RecordOne(SQLite::Database& db, const ImportedImage& im) {
  BRK_TRY_ASSIGN(bool known, HashRecorded(db, im.ContentHash));
  if (known) return false;
  BRK_TRY_ASSIGN(std::int64_t entry, FindImportedEntry(db, im.Entry));
  if (entry == 0) {
    CreateHistoryParams e = im.Entry;
    if (std::find(e.Tags.begin(), e.Tags.end(), kImportedTag) == e.Tags.end())
      e.Tags.insert(e.Tags.begin(), kImportedTag);
    BRK_TRY_ASSIGN(entry, insertHistoryEntry(db, e));
    BRK_TRY(sql::Exec(db, sql::Q("UPDATE {} SET timestamp = ? WHERE id = ?", kPromptHistoryTable),
                      im.CreatedAt, entry));
  }
  CreateImageParams row = im.Image;
  row.HistoryID = entry;
  BRK_TRY_ASSIGN(std::int64_t image, insertImage(db, row));
  BRK_TRY(sql::Exec(db, sql::Q("UPDATE {} SET created_at = ? WHERE id = ?", kGeneratedImagesTable),
                    im.CreatedAt, image));
  BRK_TRY(sql::Exec(db,
                    sql::Q("INSERT OR REPLACE INTO {} (content_hash, image_id) VALUES (?, ?)",
                           kImportedFilesTable),
                    im.ContentHash, image));
  return true;
}

}  // namespace

Result<> createImportedFilesTable(SQLite::Database& db) {
  return sql::Try([&] {
    db.exec(sql::Q("CREATE TABLE IF NOT EXISTS {} (content_hash TEXT PRIMARY KEY, image_id INTEGER NOT NULL)",
                   kImportedFilesTable));
    db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} (substr(prompt, 1, 32), model)",
                        kPromptStartIndex, kPromptHistoryTable));
  });
}

Result<bool> Database::HasImportedImage(const std::string& contentHash) {
  return withConn([&](SQLite::Database& db) -> Result<bool> {
    auto known = HashRecorded(db, contentHash);
    if (!known) return FailWrap("failed to look up imported image", known.error());
    return *known;
  });
}

Result<std::vector<bool>> Database::RecordImportedImages(const std::vector<ImportedImage>& images) {
  return withConn([&](SQLite::Database& db) -> Result<std::vector<bool>> {
    auto tx = sql::Try([&] { return std::make_unique<SQLite::Transaction>(db); });
    if (!tx) return FailWrap("failed to record imported images", tx.error());
    std::vector<bool> added;
    added.reserve(images.size());
    for (const auto& im : images) {
      auto one = RecordOne(db, im);
      if (!one) return FailWrap("failed to record imported images", one.error());
      added.push_back(*one);
    }
    if (auto committed = sql::Try([&] { (*tx)->commit(); }); !committed)
      return FailWrap("failed to record imported images", committed.error());
    return added;
  });
}

}  // namespace brishka::database
