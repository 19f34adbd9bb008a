// The SQLite edge of this component: only the sources of database/ include this file.
// SQLiteC++ reports failures by throwing; everything here turns them into Error values
// before they could leave the component.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "core/error.h"
#include "database/database.h"

namespace brishka::database {

inline constexpr const char* kClosedText = "sql: database is closed";

template <class F>
auto Database::withConn(F&& fn) {
  using R = std::invoke_result_t<F, SQLite::Database&>;
  core::MutexLock lock(mu_);
  if (!db_) return R(std::unexpected(Error(kClosedText)));
  try {
    return fn(*db_);
  } catch (const std::exception& e) {
    return R(std::unexpected(Error(e.what())));
  }
}

namespace sql {

// A statement text with the table name put in.
inline std::string Q(std::string_view format, std::string_view table) {
  return fmt::format(fmt::runtime(format), table);
}

// Runs fn, answering its value (or nothing) or the SQLite error it threw.
template <class F>
auto Try(F&& fn) -> Result<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

// Column readers for nullable columns: NULL reads as the zero value.
inline std::string Text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
inline std::int64_t Int(const SQLite::Column& c) { return c.isNull() ? 0 : c.getInt64(); }
inline int Int32(const SQLite::Column& c) { return c.isNull() ? 0 : c.getInt(); }
inline bool Bool(const SQLite::Column& c) { return !c.isNull() && c.getInt64() != 0; }

// Binds a truth value the way the schema stores it: 0 or 1.
inline void BindBool(SQLite::Statement& s, int index, bool v) {
  s.bind(index, static_cast<std::int32_t>(v ? 1 : 0));
}

// Runs a statement that answers no rows, binding `args` in order (truth values as
// BindBool does); answers the SQLite error it threw.
template <class... Args>
Result<> Exec(SQLite::Database& db, const std::string& statement, const Args&... args) {
  return Try([&] {
    SQLite::Statement q(db, statement);
    int index = 0;
    auto bind = [&](const auto& v) {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) BindBool(q, ++index, v);
      else q.bind(++index, v);
    };
    (bind(args), ...);
    q.exec();
  });
}

// Columns read into plain fields: a NULL there fails the read, as a row this system
// writes always has a value in them.
inline std::int64_t RequiredInt(const SQLite::Column& c) {
  if (c.isNull())
    throw std::runtime_error(fmt::format("converting NULL to int is unsupported (column {})",
                                         c.getName()));
  return c.getInt64();
}
inline std::string RequiredText(const SQLite::Column& c) {
  if (c.isNull())
    throw std::runtime_error(fmt::format("converting NULL to string is unsupported (column {})",
                                         c.getName()));
  return c.getString();
}

}  // namespace sql

// Steps of opening, in schema.cpp.
Result<> ensureSchemaVersioning(SQLite::Database& db, bool& created);
Result<int> getCurrentSchemaVersion(SQLite::Database& db);
Result<> createTables(SQLite::Database& db);
Result<> runMigrations(SQLite::Database& db, int current, int target);
Result<> ApplyMigrations(SQLite::Database& db);
Result<bool> columnExists(SQLite::Database& db, const std::string& table, const std::string& column);
Result<> ensureDefaultFolder(SQLite::Database& db);
Result<> createSchemaVersionTable(SQLite::Database& db);
Result<> createPromptHistoryTable(SQLite::Database& db);
Result<> createFoldersTable(SQLite::Database& db);
Result<> createPromptTagsTable(SQLite::Database& db);
Result<> createBrandAnchorsTable(SQLite::Database& db);
Result<> createImageSizesTable(SQLite::Database& db);
Result<> createGeneratedImagesTable(SQLite::Database& db);
// The indexes the list and image queries use; IF NOT EXISTS, so any file takes them.
Result<> createListIndexes(SQLite::Database& db);

// The inserts that AddPromptToHistory (the entry and its tags; a tag that fails is
// printed and skipped) and CreateGeneratedImage make, without a transaction of their
// own, for the writers that group several into one (history_store.cpp, image_store.cpp).
Result<std::int64_t> insertHistoryEntry(SQLite::Database& db, const CreateHistoryParams& p);
Result<std::int64_t> insertImage(SQLite::Database& db, const CreateImageParams& p);

// The imported files' table and the index an import looks its entries up by
// (imports.cpp); IF NOT EXISTS, so any file takes them.
Result<> createImportedFilesTable(SQLite::Database& db);

// The history list's shared parts (history_store.cpp). `picked` selects (id,
// last_activity) of the entries to show, in order; the statement adds their aggregates
// and keeps that order. SearchMatch is the search's condition on entry alias `entry`
// with the LIKE pattern `pattern` (a parameter).
std::string EntryListQuery(const std::string& picked);
std::string SearchMatch(const std::string& entry, const std::string& pattern);
Result<std::vector<PromptHistoryEntry>> ReadEntryList(SQLite::Statement& q, const char* failQuery);

// The side tables of the paged history reads (history_pages.cpp): each entry's last
// activity in list order and a trigram index of its prompt and tags, kept in step by
// triggers, created and filled for a file that lacks them.
Result<> createHistoryPaging(SQLite::Database& db);

}  // namespace brishka::database
