// Folders that group history entries. Folder 1 ("Default") is never renamed or
// deleted, and a folder that still holds entries is not deleted.
#include "core/timefmt.h"
#include "core/try.h"
#include "database/default_folder.h"
#include "database/sql.h"

namespace brishka::database {
namespace {

// Expects a statement standing on a row whose columns are id, name and creation time, in that
// order, so each SELECT that feeds it must keep that order. Column reads can throw, which is why
// callers run it inside sql::Try.
Folder ReadFolder(SQLite::Statement& q) {
  return Folder{q.getColumn(0).getInt64(), sql::Text(q.getColumn(1)),
                core::StoreTimeToRFC3339(sql::Text(q.getColumn(2)))};
}

}  // namespace

// Only the name is inserted and the row is not read back, so the returned folder has an empty
// creation time; GetFolder with the new id gives the stored one.
Result<Folder> Database::CreateFolder(const std::string& name) {
  return withConn([&](SQLite::Database& db) -> Result<Folder> {
    auto q = sql::Try([&] {
      return std::make_unique<SQLite::Statement>(db, sql::Q("INSERT INTO {} (name) VALUES (?)", kFoldersTable));
    });
    if (!q) return FailWrap("failed to prepare insert statement", q.error());
    auto done = sql::Try([&] {
      (*q)->bind(1, name);
      (*q)->exec();
    });
    if (!done) return FailWrap("failed to execute insert statement", done.error());
    // SQLite keeps this id per connection, so it must be read on the same `db` before another
    // insert there replaces it.
    auto id = sql::Try([&] { return db.getLastInsertRowid(); });
    if (!id) return FailWrap("failed to get last insert ID", id.error());
    return Folder{*id, name, ""};
  });
}

Result<std::vector<Folder>> Database::ListFolders() {
  return withConn([&](SQLite::Database& db) -> Result<std::vector<Folder>> {
    auto q = sql::Try([&] {
      // The default BINARY collation orders names by their bytes.
      return std::make_unique<SQLite::Statement>(
          db, sql::Q("SELECT id, name, created_at FROM {} ORDER BY name ASC", kFoldersTable));
    });
    if (!q) return FailWrap("failed to query folders", q.error());
    std::vector<Folder> folders;
    // The first step is what runs the query, so a failure there is reported as a query error and a
    // later one as a scan error.
    for (bool first = true;; first = false) {
      auto more = sql::Try([&] { return (*q)->executeStep(); });
      if (!more) return FailWrap(first ? "failed to query folders" : "failed to scan folder", more.error());
      if (!*more) break;
      auto row = sql::Try([&] { return ReadFolder(**q); });
      if (!row) return FailWrap("failed to scan folder", row.error());
      folders.push_back(std::move(*row));
    }
    return folders;
  });
}

Result<Folder> Database::GetFolder(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<Folder> {
    // The optional keeps a missing row apart from an SQL error: the error is passed on as it is,
    // while nullopt becomes "folder not found".
    auto read = [&]() -> std::optional<Folder> {
      SQLite::Statement q(db, sql::Q("SELECT id, name, created_at FROM {} WHERE id = ?", kFoldersTable));
      q.bind(1, id);
      if (!q.executeStep()) return std::nullopt;
      return ReadFolder(q);
    };
    BRK_TRY_ASSIGN(auto found, sql::Try(read));
    if (!found) return Fail("folder not found");
    return std::move(*found);
  });
}

// An id that matches no folder updates zero rows, and that is not reported here as an error.
Result<> Database::RenameFolder(std::int64_t id, const std::string& name) {
  if (id == kDefaultFolderID) return Fail("cannot rename default folder");
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("UPDATE {} SET name = ? WHERE id = ?", kFoldersTable), name, id);
    if (!r) return FailWrap("failed to rename folder", r.error());
    return {};
  });
}

Result<> Database::DeleteFolder(std::int64_t id) {
  if (id == kDefaultFolderID) return Fail("cannot delete default folder");
  return withConn([&](SQLite::Database& db) -> Result<> {
    // Destroying the transaction without a commit rolls it back, so every early return below
    // leaves the database unchanged.
    BRK_TRY_ASSIGN(auto tx, sql::Try([&] { return std::make_unique<SQLite::Transaction>(db); }));
    // The count and the delete share the transaction: no entry can land in between.
    auto count = sql::Try([&] {
      SQLite::Statement q(db, sql::Q("SELECT COUNT(*) FROM {} WHERE folder_id = ?", kPromptHistoryTable));
      q.bind(1, id);
      // COUNT(*) without GROUP BY yields one row even when nothing matches, so an empty folder
      // reads as 0.
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    if (!count) return FailWrap("failed to count items in folder", count.error());
    if (*count > 0) return Fail(fmt::format("folder is not empty (contains {} items)", *count));
    auto deleted = sql::Exec(db, sql::Q("DELETE FROM {} WHERE id = ?", kFoldersTable), id);
    if (!deleted) return FailWrap("failed to delete folder", deleted.error());
    return sql::Try([&] { tx->commit(); });
  });
}

}  // namespace brishka::database
