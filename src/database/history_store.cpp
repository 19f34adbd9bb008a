// The prompt history: entries, their tags, the aggregated list and search, duplicate
// and batch-recipe lookups, and the transactional delete.
#include <cstdio>

#include "core/strings.h"
#include "core/timefmt.h"
#include "core/try.h"
#include "database/sql.h"

namespace brishka::database {
namespace {

// Tags are compared as stored, so spaces around one would make it a different tag.
Result<std::string> StoredTag(const std::string& tag) {
  // The trimmed copy is what callers store, so " shared " and "shared" end up as the same tag row
  // instead of two.
  std::string trimmed = core::TrimSpace(tag);
  // A tag made of whitespace alone trims to nothing and fails here, before the callers take a
  // connection.
  if (trimmed.empty()) return Fail("tag cannot be empty");
  return trimmed;
}

// ReadEntryColumns reads these by position, so a column added or moved here has to change there
// and in kEntryColumnCount too. The "ph." prefix means that a query using this list must alias the
// history table as ph.
constexpr const char* kEntryColumns =
    "ph.id, ph.prompt, ph.model, ph.width, ph.height, ph.num_inference_steps, ph.seed, "
    "ph.brand_anchor_name, ph.brand_anchor_id, ph.brand_anchor_ids, ph.batch_anchors, "
    "ph.timestamp, ph.folder_id, ph.entry_type, ph.batch_vars, ph.negative_prompt";
// Entry columns take indexes 0 to 15, so 16 is also the index of the first extra column a query
// appends. ReadListRow and GetPromptHistoryByID start reading their extras there.
constexpr int kEntryColumnCount = 16;

// The search is one statement. Per entry: the image count, the newest image time (or
// the entry's own time) as its last activity, the tags joined by commas, and the newest
// image's file and the newest BlurHash as its preview.
//
// The statement first picks the matching entries from their id and last activity
// alone, each a lookup in the (prompt_history_id, created_at) index, and only then
// reads the aggregates of the picked ones; a flat GROUP BY over images x tags would
// aggregate every entry of the library. Ties of equal times are broken by the newer id
// so that the order is stable. It matches the prompt or the comma-joined tag text with
// LIKE, exactly as a HAVING over the grouped tags would.
std::string SearchQuery() {
  // MAX over no images is NULL, which is why COALESCE falls back to the entry's own timestamp.
  // "?1" is a numbered parameter: SearchMatch uses it twice, yet a single bind fills both places.
  return EntryListQuery(fmt::format(
      R"(SELECT ph.id AS id,
    COALESCE((SELECT MAX(created_at) FROM {gi} WHERE prompt_history_id = ph.id), ph.timestamp)
      AS last_activity
  FROM {ph} ph
  WHERE {match}
  ORDER BY last_activity DESC, ph.id DESC)",
      fmt::arg("gi", kGeneratedImagesTable), fmt::arg("ph", kPromptHistoryTable),
      fmt::arg("match", SearchMatch("ph", "?1"))));
}

// A stored time as RFC 3339 in UTC. The column defaults write "YYYY-MM-DD HH:MM:SS",
// which only needs its separator changed; anything else goes through the parser.
std::string StoreTime(const std::string& t) {
  // In this pattern 'd' stands for a digit and any other character must appear as it is.
  // "2024-01-02 11:00:00" fits and becomes "2024-01-02T11:00:00Z".
  static constexpr std::string_view form = "dddd-dd-dd dd:dd:dd";
  bool plain = t.size() == form.size();
  // A text of another length starts with plain false, so the loop does not run and t[i] stays
  // within bounds. The first character that does not fit ends it.
  for (std::size_t i = 0; plain && i < form.size(); ++i)
    plain = form[i] == 'd' ? (t[i] >= '0' && t[i] <= '9') : t[i] == form[i];
  if (!plain) return core::StoreTimeToRFC3339(t);
  std::string out = t;
  // Index 10 is the space between the date and the time.
  out[10] = 'T';
  out += 'Z';
  return out;
}

// Reads the entry columns (kEntryColumns, in order) of the current row.
PromptHistoryEntry ReadEntryColumns(SQLite::Statement& q) {
  // The parent id is not among kEntryColumns, so ParentID keeps its default in every entry read
  // through here.
  PromptHistoryEntry e;
  e.ID = q.getColumn(0).getInt64();
  e.Prompt = sql::Text(q.getColumn(1));
  e.Model = sql::Text(q.getColumn(2));
  e.Width = sql::Int32(q.getColumn(3));
  e.Height = sql::Int32(q.getColumn(4));
  e.NumInferenceSteps = sql::Int32(q.getColumn(5));
  e.Seed = sql::Int(q.getColumn(6));
  e.BrandAnchorName = sql::Text(q.getColumn(7));
  e.BrandAnchorID = sql::Int(q.getColumn(8));
  // Stored text that does not parse as JSON gives an absent list rather than an error, which
  // callers can tell from the empty list stored as "[]".
  e.BrandAnchorIDs = DecodeIDs(sql::Text(q.getColumn(9)));
  e.BatchAnchors = sql::Bool(q.getColumn(10));
  e.Timestamp = StoreTime(sql::Text(q.getColumn(11)));
  e.FolderID = sql::Int(q.getColumn(12));
  e.EntryType = sql::Int32(q.getColumn(13));
  e.BatchVars = parseBatchVars(sql::Text(q.getColumn(14)));
  e.NegativePrompt = sql::Text(q.getColumn(15));
  return e;
}

// Undoes GROUP_CONCAT's default comma. An entry without tags arrives as empty text and gives an
// empty list, not a list holding one empty tag. A comma inside a stored tag looks like a
// separator, so the single tag "red,blue" comes out as "red" and "blue".
std::vector<std::string> SplitTags(const std::string& joined) {
  std::vector<std::string> tags;
  if (joined.empty()) return tags;
  std::size_t start = 0;
  for (;;) {
    auto comma = joined.find(',', start);
    // For the last piece comma is npos, and the huge count makes substr take the rest. With "a,b"
    // the first round takes "a" and sets start to 2; the second finds no comma, takes "b" and
    // stops.
    tags.push_back(joined.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return tags;
}

// Expects the column layout of EntryListQuery: the entry columns, then at indexes 16 to 20 the
// image count, last activity, tags, BlurHash and filename. Changing the order of the aggregates
// there means changing the offsets here.
PromptHistoryEntry ReadListRow(SQLite::Statement& q) {
  PromptHistoryEntry e = ReadEntryColumns(q);
  int c = kEntryColumnCount;
  e.ImageCount = sql::Int32(q.getColumn(c));
  e.LastGenerated = StoreTime(sql::Text(q.getColumn(c + 1)));
  e.Tags = SplitTags(sql::Text(q.getColumn(c + 2)));
  e.PreviewBlurHash = sql::Text(q.getColumn(c + 3));
  e.PreviewFilename = sql::Text(q.getColumn(c + 4));
  return e;
}

// The query text is bound, not spliced into the SQL, so quotes in it are harmless to the
// statement. Its "%" and "_" still act as LIKE wildcards: "50%" is bound as "%50%%" and also finds
// "50 shades".
Result<std::vector<PromptHistoryEntry>> RunSearch(SQLite::Database& db, const std::string& query) {
  const char* failQuery = "failed to search prompt history";
  auto q = sql::Try([&] {
    auto s = std::make_unique<SQLite::Statement>(db, SearchQuery());
    s->bind(1, "%" + query + "%");
    return s;
  });
  if (!q) return FailWrap(failQuery, q.error());
  return ReadEntryList(**q, failQuery);
}

}  // namespace

// Both arguments go into the SQL as they stand, so they must be a table alias and a placeholder
// such as "ph" and "?1", not user text. For an entry without tags GROUP_CONCAT gives NULL, and
// LIKE on NULL is NULL, so the prompt alone decides.
std::string SearchMatch(const std::string& entry, const std::string& pattern) {
  return fmt::format("({e}.prompt LIKE {p} OR (SELECT GROUP_CONCAT(tag) FROM {tags} "
                     "WHERE prompt_history_id = {e}.id) LIKE {p})",
                     fmt::arg("e", entry), fmt::arg("p", pattern), fmt::arg("tags", kPromptTagsTable));
}

// The picked argument must be a SELECT with columns named id and last_activity; it alone decides
// which entries appear and how many. The outer ORDER BY repeats the sort because SQL does not
// promise that a join keeps the order of the rows in the WITH part.
std::string EntryListQuery(const std::string& picked) {
  return fmt::format(
      R"(WITH picked AS (
  {picked})
SELECT {cols},
  (SELECT COUNT(*) FROM {gi} WHERE prompt_history_id = ph.id) AS image_count,
  p.last_activity,
  (SELECT GROUP_CONCAT(tag) FROM {tags} WHERE prompt_history_id = ph.id) AS tags,
  (SELECT blurhash FROM {gi} WHERE prompt_history_id = ph.id AND blurhash IS NOT NULL AND blurhash != ''
     ORDER BY created_at DESC, id DESC LIMIT 1) AS preview_blurhash,
  (SELECT filename FROM {gi} WHERE prompt_history_id = ph.id
     ORDER BY created_at DESC, id DESC LIMIT 1) AS preview_filename
FROM picked p JOIN {ph} ph ON ph.id = p.id
ORDER BY p.last_activity DESC, ph.id DESC)",
      fmt::arg("picked", picked), fmt::arg("cols", kEntryColumns),
      fmt::arg("gi", kGeneratedImagesTable), fmt::arg("ph", kPromptHistoryTable),
      fmt::arg("tags", kPromptTagsTable));
}

// The statement must come from EntryListQuery and have its parameters bound already, since this
// function only steps it and hands each row to ReadListRow.
Result<std::vector<PromptHistoryEntry>> ReadEntryList(SQLite::Statement& q, const char* failQuery) {
  // SQLite runs the whole aggregation on the first step, so an error there is the
  // query's. Any failure returns no list at all.
  std::vector<PromptHistoryEntry> list;
  // The flag picks the message: an error on the first step is reported with the caller's
  // failQuery, one on a later step as a scan failure.
  for (bool first = true;; first = false) {
    auto more = sql::Try([&] { return q.executeStep(); });
    if (!more) return FailWrap(first ? failQuery : "failed to scan prompt history entry", more.error());
    if (!*more) break;
    auto row = sql::Try([&] { return ReadListRow(q); });
    if (!row) return FailWrap("failed to scan prompt history entry", row.error());
    list.push_back(std::move(*row));
  }
  return list;
}

Result<std::vector<PromptHistoryEntry>> Database::GetPromptHistory() {
  // The paged list's first page: its order index names the latest entries at once,
  // where working out every entry's last activity grows with the library.
  BRK_TRY_ASSIGN(auto page, GetPromptHistoryPage("", 100));
  // Entries is a member of the local page, which a plain return would copy, hence the explicit
  // move.
  return std::move(page.Entries);
}

// Returns every match without a cap, while GetPromptHistory stops at 100 entries.
Result<std::vector<PromptHistoryEntry>> Database::SearchPromptHistory(const std::string& query) {
  return withConn([&](SQLite::Database& db) { return RunSearch(db, query); });
}

// Works on the caller's connection and opens no transaction itself, so the caller decides what
// commits together with the entry. The timestamp is not in the column list and comes from the
// column default. Errors go back without context; AddPromptToHistory adds it.
Result<std::int64_t> insertHistoryEntry(SQLite::Database& db, const CreateHistoryParams& p) {
  auto id = sql::Try([&] {
    SQLite::Statement q(db, sql::Q(R"(INSERT INTO {} (prompt, model, width, height,
      num_inference_steps, seed, brand_anchor_name, brand_anchor_id, brand_anchor_ids,
      batch_anchors, parent_id, folder_id, entry_type, batch_vars, negative_prompt)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                                   kPromptHistoryTable));
    q.bind(1, p.Prompt);
    q.bind(2, p.Model);
    q.bind(3, p.Width);
    q.bind(4, p.Height);
    q.bind(5, p.NumInferenceSteps);
    q.bind(6, p.Seed);
    q.bind(7, p.BrandAnchorName);
    q.bind(8, p.BrandAnchorID);
    // The ids are stored as text such as "[3,7]", in the given order. FindExactPromptHistory
    // encodes its ids the same way and compares the text.
    q.bind(9, EncodeIDs(p.BrandAnchorIDs));
    sql::BindBool(q, 10, p.BatchAnchors);
    // Binding an index without a value stores NULL, so an entry without a parent differs from one
    // with parent id 0.
    if (p.ParentID) q.bind(11, *p.ParentID);
    else q.bind(11);
    q.bind(12, p.FolderID);
    q.bind(13, p.EntryType);
    q.bind(14, encodeBatchVars(p.BatchVars));
    q.bind(15, p.NegativePrompt);
    q.exec();
    // Has to be read before the tags go in, because each tag row inserted on this connection would
    // replace the last rowid.
    return db.getLastInsertRowid();
  });
  if (!id) return std::unexpected(id.error());
  // Here tags are stored as given, without StoredTag's trimming. A tag that fails to insert costs
  // a warning on stdout and not the entry: the loop goes on and the new id is still returned.
  for (const auto& tag : p.Tags) {
    if (tag.empty()) continue;
    // OR IGNORE drops a tag the entry already has, so {"a", "", "a"} leaves one row.
    auto added = sql::Exec(
        db, sql::Q("INSERT OR IGNORE INTO {} (prompt_history_id, tag) VALUES (?, ?)", kPromptTagsTable),
        *id, tag);
    if (!added) {
      std::fputs(fmt::format("Warning: failed to add tag '{}': {}\n", tag, added.error().Text()).c_str(),
                 stdout);
      std::fflush(stdout);
    }
  }
  return *id;
}

Result<std::int64_t> Database::AddPromptToHistory(const CreateHistoryParams& p) {
  return withConn([&](SQLite::Database& db) -> Result<std::int64_t> {
    // One transaction: the entry and its tags become visible together, with one commit.
    auto tx = sql::Try([&] { return std::make_unique<SQLite::Transaction>(db); });
    if (!tx) return FailWrap("failed to add prompt to history", tx.error());
    // Each early return from here on destroys the transaction before a commit, which rolls it
    // back, so a failed add leaves no entry and no tags.
    auto id = insertHistoryEntry(db, p);
    if (!id) return FailWrap("failed to add prompt to history", id.error());
    if (auto committed = sql::Try([&] { (*tx)->commit(); }); !committed)
      return FailWrap("failed to add prompt to history", committed.error());
    return *id;
  });
}

// Copies the parameters into the form AddPromptToHistory takes and fixes the entry type to
// kEntryGeneration, so a caller cannot choose another type this way.
Result<std::int64_t> Database::AddPageEntry(const AddPromptToHistoryParams& p) {
  CreateHistoryParams c;
  c.settings() = p.settings();
  c.Prompt = p.Prompt;
  c.BrandAnchorName = p.BrandAnchorName;
  c.Tags = p.Tags;
  c.ParentID = p.ParentID;
  c.FolderID = p.FolderID;
  c.EntryType = kEntryGeneration;
  c.BatchAnchors = p.BatchAnchors;
  return AddPromptToHistory(c);
}

// Leaves the timestamp alone, so an edit does not change the entry's last activity or its place in
// the list. Folder, entry type, batch variables and tags stay as they are too. An id without a row
// updates nothing and still counts as success.
Result<> Database::UpdatePromptHistory(std::int64_t id, const std::string& prompt,
                                       const std::string& model, int width, int height, int steps,
                                       std::int64_t seed, const std::string& anchorName,
                                       std::int64_t anchorID,
                                       const std::vector<std::int64_t>& anchorIDs,
                                       bool batchAnchors, const std::string& negativePrompt) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db,
                       sql::Q(R"(UPDATE {} SET prompt = ?, model = ?, width = ?, height = ?,
        num_inference_steps = ?, seed = ?, brand_anchor_name = ?, brand_anchor_id = ?,
        brand_anchor_ids = ?, batch_anchors = ?, negative_prompt = ? WHERE id = ?)",
                              kPromptHistoryTable),
                       prompt, model, width, height, steps, seed, anchorName, anchorID,
                       EncodeIDs(anchorIDs), batchAnchors, negativePrompt, id);
    if (!r) return FailWrap("failed to update prompt history", r.error());
    return {};
  });
}

// An absent id list is written as an empty one, so it clears the stored anchors instead of keeping
// them.
Result<> Database::UpdatePromptHistory(const UpdatePromptHistoryParams& p) {
  return UpdatePromptHistory(
      p.ID, p.Prompt, p.Model, p.Width, p.Height, p.NumInferenceSteps, p.Seed, p.BrandAnchorName,
      p.BrandAnchorID, p.BrandAnchorIDs.value_or(std::vector<std::int64_t>{}), p.BatchAnchors,
      p.NegativePrompt);
}

// The folder id is written without looking the folder up, and an unknown entry id is no error.
Result<> Database::UpdatePromptHistoryFolder(std::int64_t id, std::int64_t folderID) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("UPDATE {} SET folder_id = ? WHERE id = ?", kPromptHistoryTable),
                       folderID, id);
    if (!r) return FailWrap("failed to update history folder", r.error());
    return {};
  });
}

// Trimming before the loop refuses a blank tag even when ids is empty. Each entry is tagged by its
// own AddTagToHistory call, so a failure stops the loop and the entries before it keep the tag.
Result<> Database::AddTagToHistories(const std::vector<std::int64_t>& ids, const std::string& tag) {
  BRK_TRY_ASSIGN(auto trimmed, StoredTag(tag));
  for (auto id : ids) BRK_TRY(AddTagToHistory(id, trimmed));
  return {};
}

// Adding a tag the entry already has succeeds and changes nothing, thanks to OR IGNORE.
Result<> Database::AddTagToHistory(std::int64_t id, const std::string& tagIn) {
  BRK_TRY_ASSIGN(auto tag, StoredTag(tagIn));
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(
        db, sql::Q("INSERT OR IGNORE INTO {} (prompt_history_id, tag) VALUES (?, ?)", kPromptTagsTable), id,
        tag);
    if (!r) return FailWrap("failed to add tag to history", r.error());
    return {};
  });
}

// The tag is matched exactly as given, without trimming, so callers pass it in its stored form.
// Removing a tag the entry does not have is a success.
Result<> Database::RemoveTagFromHistory(std::int64_t id, const std::string& tag) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("DELETE FROM {} WHERE prompt_history_id = ? AND tag = ?", kPromptTagsTable),
                       id, tag);
    if (!r) return FailWrap("failed to remove tag from history", r.error());
    return {};
  });
}

// All three deletes and the commit belong to one transaction, so either every row goes or none
// does. An unknown id deletes nothing and succeeds, which makes a repeated call harmless. This
// removes database rows and does not touch image files.
Result<> Database::DeletePromptHistory(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    BRK_TRY_ASSIGN(auto tx, sql::Try([&] { return std::make_unique<SQLite::Transaction>(db); }));
    auto run = [&](const std::string& statement) { return sql::Exec(db, statement, id); };
    // Leaving this scope without commit() rolls the transaction back.
    if (auto r = run(sql::Q("DELETE FROM {} WHERE prompt_history_id = ?", kGeneratedImagesTable)); !r)
      return FailWrap("failed to delete associated images", r.error());
    if (auto r = run(sql::Q("DELETE FROM {} WHERE prompt_history_id = ?", kPromptTagsTable)); !r)
      return FailWrap("failed to delete history entry", r.error());
    if (auto r = run(sql::Q("DELETE FROM {} WHERE id = ?", kPromptHistoryTable)); !r)
      return FailWrap("failed to delete history entry", r.error());
    return sql::Try([&] { tx->commit(); });
  });
}

// Looks for an entry with the same prompt, model, seed, anchors, type, batch flag and negative
// prompt; size, steps, anchor name, folder and tags do not count. Anchors compare as encoded text,
// so {2, 1} and {1, 2} differ. The result is 0 when nothing matches, and with several matches the
// query does not say which one it picks.
Result<std::int64_t> Database::FindExactPromptHistory(const CreateHistoryParams& p) {
  return withConn([&](SQLite::Database& db) {
    return sql::Try([&]() -> std::int64_t {
      SQLite::Statement q(db, sql::Q("SELECT id FROM {} WHERE prompt = ? AND model = ? AND seed = ? "
                                     "AND brand_anchor_ids = ? AND entry_type = ? AND batch_anchors = ? "
                                     "AND negative_prompt = ? LIMIT 1",
                                     kPromptHistoryTable));
      q.bind(1, p.Prompt);
      q.bind(2, p.Model);
      q.bind(3, p.Seed);
      q.bind(4, EncodeIDs(p.BrandAnchorIDs));
      q.bind(5, p.EntryType);
      sql::BindBool(q, 6, p.BatchAnchors);
      q.bind(7, p.NegativePrompt);
      return q.executeStep() ? q.getColumn(0).getInt64() : 0;
    });
  });
}

// Fills the entry columns and the preview filename; image count, last activity, tags and BlurHash
// keep their defaults, so use the list queries for those.
Result<PromptHistoryEntry> Database::GetPromptHistoryByID(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<PromptHistoryEntry> {
    auto found = sql::Try([&]() -> std::optional<PromptHistoryEntry> {
      SQLite::Statement q(
          db, fmt::format("SELECT {}, (SELECT filename FROM {} WHERE prompt_history_id = ph.id "
                          "ORDER BY created_at DESC, id DESC LIMIT 1) AS preview_filename "
                          "FROM {} ph WHERE ph.id = ?",
                          kEntryColumns, kGeneratedImagesTable, kPromptHistoryTable));
      q.bind(1, id);
      // An empty optional means that no such row exists, which is kept apart from a database error
      // so that each gets its own message below.
      if (!q.executeStep()) return std::nullopt;
      PromptHistoryEntry e = ReadEntryColumns(q);
      // The filename directly follows the entry columns in this query, at index 16, whereas in the
      // list it is at index 20.
      e.PreviewFilename = sql::Text(q.getColumn(kEntryColumnCount));
      return e;
    });
    if (!found) return FailWrap("failed to get prompt history entry", found.error());
    if (!*found) return Fail("history entry not found");
    return std::move(**found);
  });
}

// Reads one row per tag, so a tag containing a comma stays whole, unlike in the lists. An unknown
// id gives an empty list, not an error.
Result<std::vector<std::string>> Database::GetHistoryTags(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<std::vector<std::string>> {
    auto tags = sql::Try([&] {
      SQLite::Statement q(db, sql::Q("SELECT tag FROM {} WHERE prompt_history_id = ? ORDER BY rowid",
                                     kPromptTagsTable));
      q.bind(1, id);
      std::vector<std::string> out;
      while (q.executeStep()) out.push_back(sql::Text(q.getColumn(0)));
      return out;
    });
    if (!tags) return FailWrap("failed to get tags", tags.error());
    return std::move(*tags);
  });
}

// Replaces the whole map and leaves the prompt alone. An empty map is stored as empty text, after
// which FindBatchRecipe no longer finds the entry.
Result<> Database::UpdatePromptHistoryBatchVars(std::int64_t id, const BatchVarsMap& vars) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("UPDATE {} SET batch_vars = ? WHERE id = ?", kPromptHistoryTable),
                       encodeBatchVars(vars), id);
    if (!r) return FailWrap("failed to update batch variables", r.error());
    return {};
  });
}

// Prompt and variables change in one statement, so no reader sees a new prompt with the old
// variables.
Result<> Database::UpdateBatchRecipe(std::int64_t id, const std::string& prompt,
                                     const BatchVarsMap& vars) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("UPDATE {} SET prompt = ?, batch_vars = ? WHERE id = ?", kPromptHistoryTable),
                       prompt, encodeBatchVars(vars), id);
    if (!r) return FailWrap("failed to update batch recipe", r.error());
    return {};
  });
}

// An entry counts as a recipe when its batch_vars text is not empty; a NULL there fails the
// comparison as well. Prompt and folder must both match exactly, and 0 means that there is none.
Result<std::int64_t> Database::FindBatchRecipe(const std::string& prompt, std::int64_t folderID) {
  return withConn([&](SQLite::Database& db) {
    return sql::Try([&]() -> std::int64_t {
      SQLite::Statement q(db, sql::Q("SELECT id FROM {} WHERE prompt = ? AND folder_id = ? AND "
                                     "batch_vars != '' LIMIT 1",
                                     kPromptHistoryTable));
      q.bind(1, prompt);
      q.bind(2, folderID);
      return q.executeStep() ? q.getColumn(0).getInt64() : 0;
    });
  });
}

Result<std::int64_t> Database::CountPromptHistory() {
  return withConn([&](SQLite::Database& db) {
    return sql::Try([&] {
      SQLite::Statement q(db, sql::Q("SELECT COUNT(*) FROM {}", kPromptHistoryTable));
      // COUNT(*) without GROUP BY gives exactly one row even for an empty table, so the step's
      // result needs no check.
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
  });
}

}  // namespace brishka::database
