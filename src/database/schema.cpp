// Creating, versioning and upgrading the schema. A new file gets every table, then the
// column additions, then version 15; an older file gets the missing columns (and
// folders, tags and the default folder when it lacks them) and version 15. The
// diagnostic lines go to standard output, as they always have.
#include <cstdio>
#include <string>

#include "core/try.h"
#include "database/sql.h"

namespace brishka::database {
namespace {

// Flushing after each line hands the text to the system at once, so a migration message is already
// out if a later step fails or the process ends abruptly.
void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// SQLiteCpp reports a failed statement by throwing. Running it inside sql::Try gives callers a
// Result they can test or pass on, which every schema step below relies on.
Result<> Exec(SQLite::Database& db, const std::string& statement) {
  return sql::Try([&] { db.exec(statement); });
}

// One column addition, pasted by ApplyMigrations into "ALTER TABLE table ADD COLUMN column
// definition". SQLite limits what the definition may hold: no PRIMARY KEY or UNIQUE, no
// CURRENT_TIMESTAMP default, and NOT NULL only together with a default that is not null.
struct Migration {
  const char* table;
  const char* column;
  const char* definition;
};

// Applied in this order to every file; each one is skipped when its column exists.
constexpr Migration kMigrations[] = {
    {kPromptHistoryTable, "model", "TEXT DEFAULT ''"},
    {kPromptHistoryTable, "width", "INTEGER DEFAULT 0"},
    {kPromptHistoryTable, "height", "INTEGER DEFAULT 0"},
    {kPromptHistoryTable, "brand_anchor_name", "TEXT DEFAULT ''"},
    {kPromptHistoryTable, "brand_anchor_id", "INTEGER DEFAULT 0"},
    {kPromptHistoryTable, "num_inference_steps", "INTEGER DEFAULT 0"},
    {kPromptHistoryTable, "seed", "INTEGER DEFAULT -1"},
    {kPromptHistoryTable, "parent_id", "INTEGER DEFAULT NULL"},
    {kPromptHistoryTable, "folder_id", "INTEGER DEFAULT 1"},
    {kGeneratedImagesTable, "blurhash", "TEXT DEFAULT ''"},
    {kGeneratedImagesTable, "generation_time_ms", "INTEGER DEFAULT 0"},
    {kGeneratedImagesTable, "width", "INTEGER DEFAULT 0"},
    {kGeneratedImagesTable, "height", "INTEGER DEFAULT 0"},
    {kGeneratedImagesTable, "model", "TEXT DEFAULT ''"},
    {kGeneratedImagesTable, "num_inference_steps", "INTEGER DEFAULT 0"},
    {kGeneratedImagesTable, "seed", "INTEGER DEFAULT -1"},
    {kGeneratedImagesTable, "brand_anchor_id", "INTEGER DEFAULT 0"},
    {kGeneratedImagesTable, "upscale_scale", "INTEGER DEFAULT 0"},
    {kGeneratedImagesTable, "generation_prompt", "TEXT DEFAULT ''"},
    {kBrandAnchorsTable, "group_name", "TEXT DEFAULT 'General'"},
    {kBrandAnchorsTable, "is_favorite", "BOOLEAN DEFAULT 0"},
    {kPromptHistoryTable, "entry_type", "INTEGER DEFAULT 0"},
    {kPromptHistoryTable, "batch_vars", "TEXT DEFAULT ''"},
    {kGeneratedImagesTable, "batch_values", "TEXT DEFAULT ''"},
    {kImageSizesTable, "is_enabled", "BOOLEAN DEFAULT 1"},
    {kBrandAnchorsTable, "is_enabled", "BOOLEAN DEFAULT 1"},
    {kGeneratedImagesTable, "is_random_seed", "BOOLEAN DEFAULT 0"},
    {kPromptHistoryTable, "brand_anchor_ids", "TEXT DEFAULT '[]'"},
    {kGeneratedImagesTable, "brand_anchor_ids", "TEXT DEFAULT '[]'"},
    {kPromptHistoryTable, "batch_anchors", "BOOLEAN DEFAULT 1"},
    {kPromptHistoryTable, "negative_prompt", "TEXT DEFAULT ''"},
    {kGeneratedImagesTable, "negative_prompt", "TEXT DEFAULT ''"},
};
// Adding or dropping an entry stops the build until this number is changed too, so the list cannot
// shrink or grow unnoticed.
static_assert(std::size(kMigrations) == 32);

Result<std::int64_t> CountRows(SQLite::Database& db, const char* table) {
  return sql::Try([&] {
    SQLite::Statement q(db, sql::Q("SELECT COUNT(*) FROM {}", table));
    // COUNT(*) without GROUP BY yields exactly one row even for an empty table, so the result of
    // the step needs no check.
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

}  // namespace

// For a new file ensureSchemaVersioning has already made this table, so the CREATE leaves that
// definition in place and only the row with version 0 is added. A table that has rows is left
// alone.
Result<> createSchemaVersionTable(SQLite::Database& db) {
  BRK_TRY(Exec(db, sql::Q("CREATE TABLE IF NOT EXISTS {} (version INTEGER DEFAULT 0);",
                          kSchemaVersionTable)));
  BRK_TRY_ASSIGN(auto count, CountRows(db, kSchemaVersionTable));
  if (count == 0)
    BRK_TRY(Exec(db, sql::Q("INSERT INTO {} (version) VALUES (0)", kSchemaVersionTable)));
  return {};
}

// This layout is not the final one: batch_vars and negative_prompt are absent here and are
// appended by ApplyMigrations. The folder_id default of 1 matches the id that the first row of a
// fresh folders table receives.
Result<> createPromptHistoryTable(SQLite::Database& db) {
  return Exec(db, sql::Q(R"(CREATE TABLE IF NOT EXISTS {} (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    prompt TEXT NOT NULL,
    model TEXT,
    width INTEGER,
    height INTEGER,
    brand_anchor_name TEXT,
    brand_anchor_id INTEGER DEFAULT 0,
    brand_anchor_ids TEXT DEFAULT '[]',
    batch_anchors BOOLEAN DEFAULT 1,
    num_inference_steps INTEGER DEFAULT 0,
    seed INTEGER DEFAULT -1,
    parent_id INTEGER DEFAULT NULL,
    folder_id INTEGER DEFAULT 1,
    entry_type INTEGER DEFAULT 0,
    timestamp DATETIME DEFAULT CURRENT_TIMESTAMP
  ))",
                         kPromptHistoryTable));
}

// UNIQUE makes a second folder of the same name fail, and AUTOINCREMENT keeps the id of a deleted
// folder from being given to a later one.
Result<> createFoldersTable(SQLite::Database& db) {
  return Exec(db, sql::Q(R"(CREATE TABLE IF NOT EXISTS {} (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
  ))",
                         kFoldersTable));
}

// The two-column key lets an entry carry many tags but each tag once. SQLite acts on the cascade
// only while foreign_keys is switched on for the connection.
Result<> createPromptTagsTable(SQLite::Database& db) {
  return Exec(db, fmt::format(R"(CREATE TABLE IF NOT EXISTS {} (
    prompt_history_id INTEGER,
    tag TEXT NOT NULL,
    PRIMARY KEY (prompt_history_id, tag),
    FOREIGN KEY (prompt_history_id) REFERENCES {}(id) ON DELETE CASCADE
  ))",
                              kPromptTagsTable, kPromptHistoryTable));
}

// All three of this table's entries in kMigrations are already present here, so on a new file they
// are found and skipped.
Result<> createBrandAnchorsTable(SQLite::Database& db) {
  return Exec(db, sql::Q(R"(CREATE TABLE IF NOT EXISTS {} (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    prompt TEXT,
    group_name TEXT DEFAULT 'General',
    is_favorite BOOLEAN DEFAULT 0,
    is_enabled BOOLEAN DEFAULT 1
  ))",
                         kBrandAnchorsTable));
}

Result<> createImageSizesTable(SQLite::Database& db) {
  return Exec(db, sql::Q(R"(CREATE TABLE IF NOT EXISTS {} (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    is_enabled BOOLEAN DEFAULT 1
  ))",
                         kImageSizesTable));
}

// Deleting a history entry keeps its image rows and sets their prompt_history_id to NULL, again
// only with foreign_keys on. Columns such as width, model and seed have no default here, so an
// insert that omits them stores NULL.
Result<> createGeneratedImagesTable(SQLite::Database& db) {
  return Exec(db, fmt::format(R"(CREATE TABLE IF NOT EXISTS {} (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    prompt_history_id INTEGER,
    filename TEXT NOT NULL,
    blurhash TEXT,
    width INTEGER,
    height INTEGER,
    generation_time_ms INTEGER,
    model TEXT,
    num_inference_steps INTEGER,
    seed INTEGER,
    is_random_seed BOOLEAN DEFAULT 0,
    brand_anchor_id INTEGER,
    brand_anchor_ids TEXT DEFAULT '[]',
    is_upscaled BOOLEAN DEFAULT 0,
    generation_prompt TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (prompt_history_id) REFERENCES {}(id) ON DELETE SET NULL
  ))",
                              kGeneratedImagesTable, kPromptHistoryTable));
}

// Inserts only into an empty table, so folders that already exist are never joined by a second
// default. In a fresh table the row gets id 1, the value prompt_history.folder_id defaults to.
Result<> ensureDefaultFolder(SQLite::Database& db) {
  auto count = CountRows(db, kFoldersTable);
  if (!count) return {};  // an unreadable count ends the step quietly
  if (*count == 0) return Exec(db, sql::Q("INSERT INTO {} (name) VALUES ('Default')", kFoldersTable));
  return {};
}

// Runs the steps for a new file in a fixed order and stops at the first failure, putting the
// step's name in front of the error.
Result<> createTables(SQLite::Database& db) {
  struct Step {
    const char* name;
    Result<> (*run)(SQLite::Database&);
  };
  // The order matters: default_folder needs the folders table, and migrations comes last because
  // ALTER TABLE fails on a table that does not exist yet.
  static constexpr Step steps[] = {
      {"schema_version", createSchemaVersionTable},
      {"prompt_history", createPromptHistoryTable},
      {"folders", createFoldersTable},
      {"prompt_tags", createPromptTagsTable},
      {"brand_anchors", createBrandAnchorsTable},
      {"image_sizes", createImageSizesTable},
      {"generated_images", createGeneratedImagesTable},
      {"default_folder", ensureDefaultFolder},
      {"migrations", ApplyMigrations},
  };
  for (const auto& step : steps)
    if (auto r = step.run(db); !r) return FailWrap(fmt::format("failed to process {}", step.name), r.error());
  return {};
}

Result<bool> columnExists(SQLite::Database& db, const std::string& table, const std::string& column) {
  return sql::Try([&] {
    // PRAGMA arguments cannot be bound; `table` is always one of our fixed names.
    SQLite::Statement q(db, "PRAGMA table_info(" + table + ")");
    // In table_info, column 0 is the position and column 1 the name.
    while (q.executeStep())
      if (q.getColumn(1).getString() == column) return true;
    return false;
  });
}

// Looks at the columns themselves and not at the version number, so it can be run repeatedly and
// picks up where an interrupted run ended.
Result<> ApplyMigrations(SQLite::Database& db) {
  for (const auto& m : kMigrations) {
    auto exists = columnExists(db, m.table, m.column);
    // A failed check is only printed and the entry passed over, while a failed ALTER below ends
    // the whole run.
    if (!exists) {
      Print(fmt::format("Error checking column {}.{}: {}\n", m.table, m.column, exists.error().Text()));
      continue;
    }
    if (*exists) continue;
    std::string statement =
        fmt::format("ALTER TABLE {} ADD COLUMN {} {}", m.table, m.column, m.definition);
    Print(fmt::format("Applying migration: {}\n", statement));
    if (auto r = Exec(db, statement); !r) {
      Print(fmt::format("Error applying migration {}: {}\n", statement, r.error().Text()));
      return FailWrap(fmt::format("failed to apply migration '{}'", statement), r.error());
    }
  }
  return {};
}

// Brings a file to the target version. There are no steps per version: going from 13 or from 1
// runs the same code, and current appears only in the message.
Result<> runMigrations(SQLite::Database& db, int current, int target) {
  Print(fmt::format("Bumping schema version from {} to {}\n", current, target));
  if (auto r = createFoldersTable(db); !r)
    return FailWrap("failed to create folders table during migration", r.error());
  if (auto r = createPromptTagsTable(db); !r)
    return FailWrap("failed to create prompt_tags table during migration", r.error());
  // A count that cannot be read skips the insert, as in ensureDefaultFolder.
  if (auto count = CountRows(db, kFoldersTable); count && *count == 0) {
    if (auto r = Exec(db, sql::Q("INSERT INTO {} (name) VALUES ('Default')", kFoldersTable)); !r)
      return FailWrap("failed to create default folder", r.error());
  }
  if (auto r = ApplyMigrations(db); !r) return FailWrap("failed to apply migrations", r.error());
  // The version is written last, so a failure above leaves the old number and the next opening
  // tries again. Without a WHERE clause every row changes: a new file holds rows 0 and 1 here, and
  // both become 15.
  auto updated = sql::Try([&] {
    SQLite::Statement q(db, sql::Q("UPDATE {} SET version=?", kSchemaVersionTable));
    q.bind(1, static_cast<std::int32_t>(target));
    q.exec();
  });
  if (!updated)
    return FailWrap(fmt::format("failed to update schema version to {}", target), updated.error());
  return {};
}

// Some(version) for a file that has one, nullopt for a new file (no row).
static Result<std::optional<int>> readVersion(SQLite::Database& db) {
  // Taking the highest row settles files with several: rows 0 and 1 read as 1.
  return sql::Try([&]() -> std::optional<int> {
    SQLite::Statement q(db, sql::Q("SELECT version FROM {} ORDER BY version DESC LIMIT 1",
                                   kSchemaVersionTable));
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt();
  });
}

// Unlike ensureSchemaVersioning, treats a table without rows as a failure, kNoRows.
Result<int> getCurrentSchemaVersion(SQLite::Database& db) {
  BRK_TRY_ASSIGN(auto v, readVersion(db));
  if (!v) return Fail(kNoRows);
  return *v;
}

// Decides between a new and an existing file by whether the version table has a row. It only ever
// sets created to true, so the caller must pass it in as false.
Result<> ensureSchemaVersioning(SQLite::Database& db, bool& created) {
  // Must precede readVersion, whose SELECT cannot be prepared while the table is missing.
  if (auto r = Exec(db, sql::Q("CREATE TABLE IF NOT EXISTS {} (version INTEGER NOT NULL)",
                               kSchemaVersionTable));
      !r)
    return FailWrap("failed to create schema_version table", r.error());
  auto version = readVersion(db);
  if (!version) return FailWrap("failed to check schema version", version.error());
  int current;
  if (!*version) {
    created = true;
    BRK_TRY(createTables(db));
    // Adds a second row beside the 0 from createSchemaVersionTable.
    if (auto r = Exec(db, sql::Q("INSERT INTO {} (version) VALUES (1)", kSchemaVersionTable)); !r)
      return FailWrap("failed to set initial schema version", r.error());
    // Starting at 1 sends a new file through runMigrations as well. Its tables, folder and columns
    // exist by then, so what remains is raising the version.
    current = 1;
  } else {
    current = **version;
  }
  // A file at the current version or a higher one is left unchanged.
  if (current < kSchemaVersion) return runMigrations(db, current, kSchemaVersion);
  return {};
}

// Run this after the migrations, since an older file may gain folder_id only there. IF NOT EXISTS
// compares just the index name, so changing the columns under the same name has no effect on files
// that already have the index.
Result<> createListIndexes(SQLite::Database& db) {
  // The history list and search read each entry's images (count, newest time, newest
  // file and BlurHash) and the image list reads one entry's images newest first; tags
  // are reached through the (prompt_history_id, tag) primary key.
  // The folder counts read the folder index alone.
  BRK_TRY(Exec(db, sql::Q("CREATE INDEX IF NOT EXISTS idx_generated_images_history_created "
                          "ON {} (prompt_history_id, created_at)",
                          kGeneratedImagesTable)));
  return Exec(db, sql::Q("CREATE INDEX IF NOT EXISTS idx_prompt_history_folder ON {} (folder_id)",
                         kPromptHistoryTable));
}

}  // namespace brishka::database
