// Brand anchors (style presets put in front of a prompt) and image size presets. No
// value is validated here; names are unique per table and a duplicate fails the insert.
#include "database/sql.h"

namespace brishka::database {

// The values after the SQL fill the placeholders from left to right, so their order must follow
// the column list. The new row's id is not returned; a caller that needs it has to read the
// anchors again.
Result<> Database::AddBrandAnchor(const std::string& name, const std::string& prompt,
                                  const std::string& group, bool favorite, bool enabled) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db,
                       sql::Q("INSERT INTO {} (name, prompt, group_name, is_favorite, is_enabled) "
                              "VALUES (?, ?, ?, ?, ?)",
                              kBrandAnchorsTable),
                       name, prompt, group, favorite, enabled);
    if (!r) return FailWrap("failed to add brand anchor", r.error());
    return {};
  });
}

namespace {

// Shared by the list and the single read, so both deliver the same columns in the order ReadAnchor
// expects. The braces take the table's name.
constexpr const char* kAnchorSelect =
    "SELECT id, name, prompt, group_name, is_favorite, is_enabled FROM {}";

// Fills the record by position: the selected columns, the indexes 0 to 5 and the order of
// BrandAnchor's fields must all agree. Exchanging name and prompt would still compile, as both are
// strings.
BrandAnchor ReadAnchor(SQLite::Statement& q) {
  return BrandAnchor{q.getColumn(0).getInt64(), sql::Text(q.getColumn(1)),
                     sql::Text(q.getColumn(2)), sql::Text(q.getColumn(3)),
                     sql::Bool(q.getColumn(4)), sql::Bool(q.getColumn(5))};
}

// Positional like ReadAnchor; its columns are spelled out in GetImageSizes.
ImageSize ReadSize(SQLite::Statement& q) {
  return ImageSize{q.getColumn(0).getInt64(), sql::Text(q.getColumn(1)), sql::Int32(q.getColumn(2)),
                   sql::Int32(q.getColumn(3)), sql::Bool(q.getColumn(4))};
}

// Reads every row of `select`, or fails without a partial list.
template <class T, class Read>
Result<std::vector<T>> ReadAll(SQLite::Database& db, const std::string& select, Read read,
                               const char* failQuery, const char* failScan) {
  // Only the preparation happens here. The pointer keeps the statement alive across the separate
  // Try calls of the loop.
  auto q = sql::Try([&] { return std::make_unique<SQLite::Statement>(db, select); });
  if (!q) return FailWrap(failQuery, q.error());
  std::vector<T> rows;
  for (bool first = true;; first = false) {
    auto more = sql::Try([&] { return (*q)->executeStep(); });
    // A failure of the first step belongs to the query itself and gets failQuery; once a row has
    // been delivered, it gets failScan.
    if (!more) return FailWrap(first ? failQuery : failScan, more.error());
    if (!*more) break;
    // Reading columns can throw as well, so it has its own Try. Returning on the first bad row
    // discards the rows gathered so far.
    auto row = sql::Try([&] { return read(**q); });
    if (!row) return FailWrap(failScan, row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

// The select has no ORDER BY, so callers must not count on the order of the list.
Result<std::vector<BrandAnchor>> Database::GetBrandAnchors() {
  return withConn([&](SQLite::Database& db) {
    return ReadAll<BrandAnchor>(db, sql::Q(kAnchorSelect, kBrandAnchorsTable), ReadAnchor,
                                "failed to get brand anchors", "failed to scan brand anchor");
  });
}

Result<BrandAnchor> Database::GetBrandAnchor(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<BrandAnchor> {
    auto found = sql::Try([&]() -> std::optional<BrandAnchor> {
      // The condition is appended after the table name is filled in, as the shared select ends
      // with the table.
      SQLite::Statement q(db, sql::Q(kAnchorSelect, kBrandAnchorsTable) + " WHERE id = ?");
      q.bind(1, id);
      if (!q.executeStep()) return std::nullopt;
      return ReadAnchor(q);
    });
    if (!found) return FailWrap("failed to get brand anchor", found.error());
    // The query ran but matched nothing: callers get kNoRows under the same prefix as an SQL
    // error.
    if (!*found) return FailWrap("failed to get brand anchor", Error(kNoRows));
    // The first * opens the Result, the second the optional; both were checked above.
    return std::move(**found);
  });
}

// Overwrites all columns but the id, so a caller that changes one value must pass the others as
// they are. Taking another anchor's name fails on the unique name, while keeping its own does not.
// An unknown id changes nothing and still succeeds.
Result<> Database::UpdateBrandAnchor(std::int64_t id, const std::string& name,
                                     const std::string& prompt, const std::string& group,
                                     bool favorite, bool enabled) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db,
                       sql::Q("UPDATE {} SET name = ?, prompt = ?, group_name = ?, is_favorite = ?, "
                              "is_enabled = ? WHERE id = ?",
                              kBrandAnchorsTable),
                       name, prompt, group, favorite, enabled, id);
    if (!r) return FailWrap("failed to update brand anchor", r.error());
    return {};
  });
}

// Deleting an unknown id is no error. Ids held in the brand_anchor_ids text of image rows are not
// rewritten by this statement, so they can name an anchor that is gone.
Result<> Database::DeleteBrandAnchor(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("DELETE FROM {} WHERE id = ?", kBrandAnchorsTable), id);
    if (!r) return FailWrap("failed to delete brand anchor", r.error());
    return {};
  });
}

// Width and height are neighbouring ints, so a swapped call compiles and is stored as given.
Result<> Database::AddImageSize(const std::string& name, int width, int height, bool enabled) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(
        db, sql::Q("INSERT INTO {} (name, width, height, is_enabled) VALUES (?, ?, ?, ?)", kImageSizesTable),
        name, width, height, enabled);
    if (!r) return FailWrap("failed to add image size", r.error());
    return {};
  });
}

// The five columns stand in the order ReadSize takes them; as with the anchors, no row order is
// asked for.
Result<std::vector<ImageSize>> Database::GetImageSizes() {
  return withConn([&](SQLite::Database& db) {
    return ReadAll<ImageSize>(db,
                              sql::Q("SELECT id, name, width, height, is_enabled FROM {}", kImageSizesTable),
                              ReadSize, "failed to get image sizes", "failed to scan image size");
  });
}

// The id comes last because its placeholder is in the WHERE clause, after the four new values. As
// with the anchors, every value is replaced and an unknown id is no error.
Result<> Database::UpdateImageSize(std::int64_t id, const std::string& name, int width, int height,
                                   bool enabled) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(
        db, sql::Q("UPDATE {} SET name = ?, width = ?, height = ?, is_enabled = ? WHERE id = ?", kImageSizesTable),
        name, width, height, enabled, id);
    if (!r) return FailWrap("failed to update image size", r.error());
    return {};
  });
}

Result<> Database::DeleteImageSize(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("DELETE FROM {} WHERE id = ?", kImageSizesTable), id);
    if (!r) return FailWrap("failed to delete image size", r.error());
    return {};
  });
}

}  // namespace brishka::database
