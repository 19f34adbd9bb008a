// Paged reads of the history list and search, and the entry count per folder.
//
// The list order (latest activity first, the newer id first among equal times) is
// computed from every entry's images, which a page cannot afford at 100,000 entries.
// So two side tables keep what the order and the search need, maintained by triggers
// on the history, image and tag tables, whoever writes them:
//   - history_activity: each entry's last activity (its newest image time, else its own
//     time), copied as stored, indexed in list order. A page is a range of that index
//     after the cursor (keyset paging), so any page costs the same.
//   - history_search: an FTS5 trigram index of each entry's prompt and comma-joined
//     tags. It only narrows the candidates; every candidate is checked again with the
//     list's own LIKE condition, so a search answers exactly the LIKE matches. Terms
//     without three characters in a row free of LIKE wildcards cannot use trigrams and
//     are matched with LIKE alone, walking the list order until the page is full. A
//     term that can use trigrams is first looked for that way too, in a bounded stretch
//     of the list: a common word fills its page there long before the index would
//     have listed its every match.
#include <charconv>
#include <string_view>
#include <variant>

#include "database/sql.h"

namespace brishka::database {
namespace {

constexpr const char* kActivityTable = "history_activity";
constexpr const char* kSearchTable = "history_search";

// Rewrites the activity row of entry `id` (an SQL expression of the trigger) from the
// tables themselves, the way the list computes it; no row for an entry that is gone.
std::string RefreshActivity(const std::string& id) {
  return fmt::format(
      "INSERT OR REPLACE INTO {act} (history_id, last_activity) SELECT ph.id, "
      "COALESCE((SELECT MAX(created_at) FROM {gi} WHERE prompt_history_id = ph.id), ph.timestamp) "
      "FROM {ph} ph WHERE ph.id = {id};",
      fmt::arg("act", kActivityTable), fmt::arg("gi", kGeneratedImagesTable),
      fmt::arg("ph", kPromptHistoryTable), fmt::arg("id", id));
}

std::string RefreshTags(const std::string& id) {
  return fmt::format(
      "UPDATE {fts} SET tags = COALESCE((SELECT GROUP_CONCAT(tag) FROM {tags} "
      "WHERE prompt_history_id = {id}), '') WHERE rowid = {id};",
      fmt::arg("fts", kSearchTable), fmt::arg("tags", kPromptTagsTable), fmt::arg("id", id));
}

std::string Trigger(const std::string& name, const std::string& event, const std::string& body) {
  return fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER {} BEGIN {} END;", name, event, body);
}

Result<bool> TableExists(SQLite::Database& db, const char* name) {
  return sql::Try([&] {
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE name = ?");
    q.bind(1, name);
    return q.executeStep();
  });
}

// Where a page starts: after the entry with this sort key. The last activity keeps
// its storage class (times are text, but a file may hold numbers), so that the
// comparison is the one ORDER BY made. Written "<id>:t<text>", ":i<integer>" or
// ":r<real>".
struct Cursor {
  std::int64_t id = 0;
  std::variant<std::string, std::int64_t, double> at;
};

std::string EncodeCursor(const SQLite::Column& at, std::int64_t id) {
  if (at.isInteger()) return fmt::format("{}:i{}", id, at.getInt64());
  if (at.isFloat()) return fmt::format("{}:r{}", id, at.getDouble());
  return fmt::format("{}:t{}", id, at.getString());
}

template <class T>
bool ParseWhole(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

Result<Cursor> DecodeCursor(const std::string& text) {
  Cursor c;
  auto colon = text.find(':');
  if (colon == std::string::npos || colon + 1 >= text.size() ||
      !ParseWhole(std::string_view(text).substr(0, colon), c.id))
    return Fail("invalid history cursor");
  std::string_view value = std::string_view(text).substr(colon + 2);
  bool ok = true;
  switch (text[colon + 1]) {
    case 't': c.at = std::string(value); break;
    case 'i': ok = ParseWhole(value, c.at.emplace<std::int64_t>()); break;
    case 'r': ok = ParseWhole(value, c.at.emplace<double>()); break;
    default: ok = false;
  }
  if (!ok) return Fail("invalid history cursor");
  return c;
}

void BindCursor(SQLite::Statement& q, const Cursor& c) {
  std::visit([&](const auto& at) { q.bind(":at", at); }, c.at);
  q.bind(":id", c.id);
}

// Whether FTS5 trigrams can narrow a LIKE search for `term`: it needs three characters
// in a row that are not wildcards.
bool TrigramSearchable(const std::string& term) {
  int run = 0;
  for (unsigned char ch : term) {
    if (ch == '%' || ch == '_') run = 0;
    else if ((ch & 0xC0) != 0x80 && ++run >= 3) return true;
  }
  return false;
}

enum class Filter { kNone, kLike, kTrigram };

// How far a search first walks the list for each entry of the page. A common term
// fills the page within the first few dozen entries per match; collecting its every
// match from the trigram index first would cost as much as the whole list. A term
// that does not fill the page within the walk is looked up in the index.
constexpr int kWalkPerEntry = 20;

// `windowed`: only the first :window entries after the cursor are looked at.
std::string PickQuery(Filter filter, bool after, bool windowed) {
  std::string where;
  auto add = [&](const std::string& cond) { where += (where.empty() ? "\n  WHERE " : "\n    AND ") + cond; };
  auto afterCursor = [](const char* table) {
    return fmt::format("({0}last_activity, {0}history_id) < (:at, :id)", table);
  };
  std::string source = kActivityTable;
  if (windowed) {
    source = fmt::format("(SELECT history_id, last_activity FROM {}{} "
                         "ORDER BY last_activity DESC, history_id DESC LIMIT :window)",
                         kActivityTable, after ? " WHERE " + afterCursor("") : std::string());
  } else if (after) {
    add(afterCursor("a."));
  }
  if (filter == Filter::kTrigram)
    add(fmt::format("a.history_id IN (SELECT rowid FROM {0} WHERE prompt LIKE :pattern "
                    "UNION SELECT rowid FROM {0} WHERE tags LIKE :pattern)",
                    kSearchTable));
  if (filter != Filter::kNone) add(SearchMatch("ph", ":pattern"));
  return fmt::format(
      "SELECT a.history_id AS id, a.last_activity AS last_activity\n"
      "  FROM {source} a{join}{where}\n"
      "  ORDER BY a.last_activity DESC, a.history_id DESC LIMIT :limit",
      fmt::arg("source", source),
      fmt::arg("join", filter == Filter::kNone ? std::string()
                                               : fmt::format(" JOIN {} ph ON ph.id = a.history_id",
                                                             kPromptHistoryTable)),
      fmt::arg("where", where));
}

Result<PromptHistoryPage> ReadPage(SQLite::Database& db, const std::string* query,
                                   const std::string& cursorText, int limit) {
  const char* failQuery = query ? "failed to search prompt history" : "failed to get prompt history";
  if (limit < 1 || limit > kMaxHistoryPage)
    return Fail(fmt::format("page size must be between 1 and {}", kMaxHistoryPage));
  std::optional<Cursor> cursor;
  if (!cursorText.empty()) {
    auto decoded = DecodeCursor(cursorText);
    if (!decoded) return Fail(decoded.error());
    cursor = std::move(*decoded);
  }
  Filter filter = !query ? Filter::kNone : TrigramSearchable(*query) ? Filter::kTrigram : Filter::kLike;

  // One more than asked tells whether another page follows.
  auto read = [&](Filter f, int window) -> Result<std::vector<PromptHistoryEntry>> {
    auto q = sql::Try([&] {
      auto s = std::make_unique<SQLite::Statement>(db, EntryListQuery(PickQuery(f, cursor.has_value(), window > 0)));
      s->bind(":limit", limit + 1);
      if (window > 0) s->bind(":window", window);
      if (cursor) BindCursor(*s, *cursor);
      if (query) s->bind(":pattern", "%" + *query + "%");
      return s;
    });
    if (!q) return FailWrap(failQuery, q.error());
    return ReadEntryList(**q, failQuery);
  };
  auto list = filter == Filter::kTrigram ? read(Filter::kLike, kWalkPerEntry * (limit + 1)) : read(filter, 0);
  // The walk found the page whole only when it found one entry more than the page.
  if (list && filter == Filter::kTrigram && list->size() <= static_cast<std::size_t>(limit))
    list = read(Filter::kTrigram, 0);
  if (!list) return std::unexpected(list.error());

  PromptHistoryPage page;
  page.Entries = std::move(*list);
  if (page.Entries.size() > static_cast<std::size_t>(limit)) {
    page.Entries.resize(static_cast<std::size_t>(limit));
    // The cursor carries the stored sort key of the page's last entry, read again so
    // that its storage class is the one the index compares.
    auto key = sql::Try([&] {
      SQLite::Statement k(db, sql::Q("SELECT last_activity FROM {} WHERE history_id = ?", kActivityTable));
      k.bind(1, page.Entries.back().ID);
      if (!k.executeStep()) throw std::runtime_error("the page's last entry has no activity row");
      return EncodeCursor(k.getColumn(0), page.Entries.back().ID);
    });
    if (!key) return FailWrap(failQuery, key.error());
    page.NextCursor = std::move(*key);
  }
  return page;
}

}  // namespace

Result<> createHistoryPaging(SQLite::Database& db) {
  auto hadActivity = TableExists(db, kActivityTable);
  if (!hadActivity) return Fail(hadActivity.error());
  auto hadSearch = TableExists(db, kSearchTable);
  if (!hadSearch) return Fail(hadSearch.error());
  if (*hadActivity && *hadSearch) return {};  // triggers and index came with the tables

  const std::string ph = kPromptHistoryTable, gi = kGeneratedImagesTable, tags = kPromptTagsTable;
  std::vector<std::string> steps = {
      fmt::format("CREATE TABLE IF NOT EXISTS {} (history_id INTEGER PRIMARY KEY, last_activity)",
                  kActivityTable),
      fmt::format("CREATE INDEX IF NOT EXISTS idx_history_activity_order ON {} (last_activity, history_id)",
                  kActivityTable),
      fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5(prompt, tags, tokenize='trigram')",
                  kSearchTable),
      Trigger("history_pages_entry_added", "INSERT ON " + ph,
              RefreshActivity("NEW.id") +
                  fmt::format(" INSERT INTO {} (rowid, prompt, tags) VALUES (NEW.id, NEW.prompt, '');",
                              kSearchTable) +
                  RefreshTags("NEW.id")),
      Trigger("history_pages_entry_time", "UPDATE OF timestamp ON " + ph, RefreshActivity("NEW.id")),
      Trigger("history_pages_entry_prompt", "UPDATE OF prompt ON " + ph,
              fmt::format("UPDATE {} SET prompt = NEW.prompt WHERE rowid = NEW.id;", kSearchTable)),
      Trigger("history_pages_entry_deleted", "DELETE ON " + ph,
              fmt::format("DELETE FROM {} WHERE history_id = OLD.id; DELETE FROM {} WHERE rowid = OLD.id;",
                          kActivityTable, kSearchTable)),
      Trigger("history_pages_image_added", "INSERT ON " + gi, RefreshActivity("NEW.prompt_history_id")),
      Trigger("history_pages_image_deleted", "DELETE ON " + gi, RefreshActivity("OLD.prompt_history_id")),
      Trigger("history_pages_image_changed", "UPDATE OF prompt_history_id, created_at ON " + gi,
              RefreshActivity("OLD.prompt_history_id") + " " + RefreshActivity("NEW.prompt_history_id")),
      Trigger("history_pages_tag_added", "INSERT ON " + tags, RefreshTags("NEW.prompt_history_id")),
      Trigger("history_pages_tag_removed", "DELETE ON " + tags, RefreshTags("OLD.prompt_history_id")),
      Trigger("history_pages_tag_changed", "UPDATE ON " + tags,
              RefreshTags("OLD.prompt_history_id") + " " + RefreshTags("NEW.prompt_history_id")),
      // A file that had entries before these tables existed gets them filled once.
      fmt::format("INSERT OR REPLACE INTO {} (history_id, last_activity) SELECT ph.id, "
                  "COALESCE((SELECT MAX(created_at) FROM {} WHERE prompt_history_id = ph.id), ph.timestamp) "
                  "FROM {} ph",
                  kActivityTable, gi, ph),
      fmt::format("DELETE FROM {}", kSearchTable),
      fmt::format("INSERT INTO {} (rowid, prompt, tags) SELECT ph.id, ph.prompt, "
                  "COALESCE((SELECT GROUP_CONCAT(tag) FROM {} WHERE prompt_history_id = ph.id), '') FROM {} ph",
                  kSearchTable, tags, ph),
  };
  return sql::Try([&] {
    SQLite::Transaction tx(db);
    for (const auto& s : steps) db.exec(s);
    tx.commit();
  });
}

Result<PromptHistoryPage> Database::GetPromptHistoryPage(const std::string& cursor, int limit) {
  return withConn([&](SQLite::Database& db) { return ReadPage(db, nullptr, cursor, limit); });
}

Result<PromptHistoryPage> Database::SearchPromptHistoryPage(const std::string& query,
                                                            const std::string& cursor, int limit) {
  return withConn([&](SQLite::Database& db) { return ReadPage(db, &query, cursor, limit); });
}

Result<std::vector<PromptHistoryEntry>> Database::GetAllPromptHistory() {
  return withConn([&](SQLite::Database& db) -> Result<std::vector<PromptHistoryEntry>> {
    const char* fail = "failed to get prompt history";
    // One statement, so the copy is of one moment even while entries change.
    auto q = sql::Try([&] {
      return std::make_unique<SQLite::Statement>(
          db, EntryListQuery(fmt::format("SELECT history_id AS id, last_activity FROM {} "
                                         "ORDER BY last_activity DESC, history_id DESC",
                                         kActivityTable)));
    });
    if (!q) return FailWrap(fail, q.error());
    return ReadEntryList(**q, fail);
  });
}

Result<std::vector<FolderCount>> Database::CountHistoryByFolder() {
  return withConn([&](SQLite::Database& db) -> Result<std::vector<FolderCount>> {
    auto counts = sql::Try([&] {
      SQLite::Statement q(db, sql::Q("SELECT folder_id, COUNT(*) FROM {} GROUP BY folder_id ORDER BY folder_id",
                                     kPromptHistoryTable));
      std::vector<FolderCount> out;
      while (q.executeStep()) out.push_back({sql::Int(q.getColumn(0)), q.getColumn(1).getInt64()});
      return out;
    });
    if (!counts) return FailWrap("failed to count history entries", counts.error());
    return std::move(*counts);
  });
}

}  // namespace brishka::database
