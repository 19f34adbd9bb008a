// Opening: a new file, an upgrade of an older one, a current file, and files that
// cannot be used (not a database, locked by another process, no folder).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/files.h"
#include "database/test_db.h"

namespace brishka::database {
namespace {

using brishka::testing::TempHome;

// "name type notnull default pk" per column, joined by "; ".
std::string Columns(SQLite::Database& raw, const std::string& table) {
  SQLite::Statement q(raw, "PRAGMA table_info(" + table + ")");
  std::string out;
  while (q.executeStep()) {
    if (!out.empty()) out += "; ";
    // A dash stands for no default, which keeps it apart from an explicit DEFAULT NULL, reported
    // by SQLite as the text NULL. The last number is the 1-based place in the primary key: in
    // prompt_tags, prompt_history_id gives 1 and tag gives 2.
    out += q.getColumn(1).getString() + " " + q.getColumn(2).getString() + " " +
           std::to_string(q.getColumn(3).getInt()) + " " +
           (q.getColumn(4).isNull() ? std::string("-") : q.getColumn(4).getString()) + " " +
           std::to_string(q.getColumn(5).getInt());
  }
  return out;
}

// Reads every row in insertion order, not just the highest as the production code does, so
// leftover or doubled rows show up.
std::vector<int> Versions(SQLite::Database& raw) {
  std::vector<int> v;
  SQLite::Statement q(raw, "SELECT version FROM schema_version ORDER BY rowid");
  while (q.executeStep()) v.push_back(q.getColumn(0).getInt());
  return v;
}

// execAndGet throws if the table is missing, which fails the test instead of passing as a count of
// 0.
std::int64_t Count(SQLite::Database& raw, const std::string& table) {
  return raw.execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
}

// Opens a database in an empty home folder, then inspects the file through a separate read-only
// connection, so the checks do not depend on the store's own reading code.
TEST(Schema, NewFileHasEveryTableTheCurrentVersionAndTheDefaultFolder) {
  // Declared before db, so it is destroyed after it and the folder outlives the open database.
  TempHome home;
  ::testing::internal::CaptureStdout();
  auto db = Database::NewDatabase();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_TRUE((*db)->Created());
  auto file = home.path() / ".brishka" / "brishka.db";
  ASSERT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE((*db)->Close());

  // Of the 32 migrations, 27 columns are already in the CREATE statements, which leaves these five
  // in list order. They come before the version line because createTables applies the list first;
  // the second pass in runMigrations finds nothing to add and prints nothing.
  EXPECT_EQ(out,
            "Applying migration: ALTER TABLE generated_images ADD COLUMN upscale_scale INTEGER DEFAULT 0\n"
            "Applying migration: ALTER TABLE prompt_history ADD COLUMN batch_vars TEXT DEFAULT ''\n"
            "Applying migration: ALTER TABLE generated_images ADD COLUMN batch_values TEXT DEFAULT ''\n"
            "Applying migration: ALTER TABLE prompt_history ADD COLUMN negative_prompt TEXT DEFAULT ''\n"
            "Applying migration: ALTER TABLE generated_images ADD COLUMN negative_prompt TEXT DEFAULT ''\n"
            "Bumping schema version from 1 to 15\n");

  SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
  // One row comes from createSchemaVersionTable (0) and one from ensureSchemaVersioning (1); the
  // UPDATE without a WHERE clause sets both to 15.
  EXPECT_EQ(Versions(raw), (std::vector<int>{15, 15}));
  EXPECT_EQ(raw.execAndGet("SELECT id || ':' || name FROM folders").getString(), "1:Default");
  EXPECT_EQ(Count(raw, "folders"), 1);
  EXPECT_EQ(Count(raw, "brand_anchors"), 0);
  EXPECT_EQ(Count(raw, "image_sizes"), 0);
  // WAL mode is stored in the file itself, so a fresh connection sees it.
  EXPECT_EQ(raw.execAndGet("PRAGMA journal_mode").getString(), "wal");

  // Expected layouts in the format of Columns. The order counts: migrated columns stand at the
  // end, after timestamp or created_at. The version column is NOT NULL without a default, which
  // shows that the definition in ensureSchemaVersioning is the one that took effect.
  struct Case {
    const char* table;
    const char* columns;
  } cases[] = {
      {"schema_version", "version INTEGER 1 - 0"},
      {"prompt_history",
       "id INTEGER 0 - 1; prompt TEXT 1 - 0; model TEXT 0 - 0; width INTEGER 0 - 0; "
       "height INTEGER 0 - 0; brand_anchor_name TEXT 0 - 0; brand_anchor_id INTEGER 0 0 0; "
       "brand_anchor_ids TEXT 0 '[]' 0; batch_anchors BOOLEAN 0 1 0; "
       "num_inference_steps INTEGER 0 0 0; seed INTEGER 0 -1 0; parent_id INTEGER 0 NULL 0; "
       "folder_id INTEGER 0 1 0; entry_type INTEGER 0 0 0; "
       "timestamp DATETIME 0 CURRENT_TIMESTAMP 0; batch_vars TEXT 0 '' 0; "
       "negative_prompt TEXT 0 '' 0"},
      {"folders", "id INTEGER 0 - 1; name TEXT 1 - 0; created_at DATETIME 0 CURRENT_TIMESTAMP 0"},
      {"prompt_tags", "prompt_history_id INTEGER 0 - 1; tag TEXT 1 - 2"},
      {"brand_anchors",
       "id INTEGER 0 - 1; name TEXT 1 - 0; prompt TEXT 0 - 0; group_name TEXT 0 'General' 0; "
       "is_favorite BOOLEAN 0 0 0; is_enabled BOOLEAN 0 1 0"},
      {"image_sizes",
       "id INTEGER 0 - 1; name TEXT 1 - 0; width INTEGER 1 - 0; height INTEGER 1 - 0; "
       "is_enabled BOOLEAN 0 1 0"},
      {"generated_images",
       "id INTEGER 0 - 1; prompt_history_id INTEGER 0 - 0; filename TEXT 1 - 0; "
       "blurhash TEXT 0 - 0; width INTEGER 0 - 0; height INTEGER 0 - 0; "
       "generation_time_ms INTEGER 0 - 0; model TEXT 0 - 0; num_inference_steps INTEGER 0 - 0; "
       "seed INTEGER 0 - 0; is_random_seed BOOLEAN 0 0 0; brand_anchor_id INTEGER 0 - 0; "
       "brand_anchor_ids TEXT 0 '[]' 0; is_upscaled BOOLEAN 0 0 0; generation_prompt TEXT 0 - 0; "
       "created_at DATETIME 0 CURRENT_TIMESTAMP 0; upscale_scale INTEGER 0 0 0; "
       "batch_values TEXT 0 '' 0; negative_prompt TEXT 0 '' 0"},
  };
  // Streaming the table name tells which case failed, as the two column strings alone do not.
  for (const auto& c : cases) EXPECT_EQ(Columns(raw, c.table), c.columns) << c.table;
  // The indexes beyond the keys: the ones the history list, its pages and the folder
  // counts need, and the one an import finds its entries by.
  EXPECT_EQ(raw.execAndGet("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                           "WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name)")
                .getString(),
            "idx_generated_images_history_created,idx_history_activity_order,idx_prompt_history_folder,"
            "idx_prompt_history_prompt_start");
}

// Builds an old file by hand, opens it through the store, and checks the messages, the old row and
// the final layout. Writing the SQL out in full keeps the starting point fixed when the CREATE
// statements in schema.cpp change.
TEST(Schema, UpgradesAVersionThirteenFileWithAnOlderLayout) {
  TempHome home;
  auto file = home.path() / "old.db";
  {
    // An older layout: columns added one by one over the years, in another order, no
    // batch_anchors yet, and neither folders nor tags.
    SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Version 13 is below the target, and the single version row makes readVersion treat the file
    // as an existing one. The one history row is there to prove that data survives the upgrade.
    raw.exec(R"(
      CREATE TABLE schema_version (version INTEGER NOT NULL);
      INSERT INTO schema_version (version) VALUES (13);
      CREATE TABLE prompt_history (id INTEGER PRIMARY KEY AUTOINCREMENT, prompt TEXT NOT NULL,
        timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, model TEXT DEFAULT '', width INTEGER DEFAULT 0,
        height INTEGER DEFAULT 0, brand_anchor_name TEXT DEFAULT '', brand_anchor_id INTEGER DEFAULT 0,
        num_inference_steps INTEGER DEFAULT 0, seed INTEGER DEFAULT -1, parent_id INTEGER DEFAULT NULL,
        folder_id INTEGER DEFAULT 1, entry_type INTEGER DEFAULT 0, batch_vars TEXT DEFAULT '',
        brand_anchor_ids TEXT DEFAULT '[]');
      CREATE TABLE brand_anchors (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
        prompt TEXT, group_name TEXT DEFAULT 'General', is_favorite BOOLEAN DEFAULT 0,
        is_enabled BOOLEAN DEFAULT 1);
      CREATE TABLE image_sizes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
        width INTEGER NOT NULL, height INTEGER NOT NULL, is_enabled BOOLEAN DEFAULT 1);
      CREATE TABLE generated_images (id INTEGER PRIMARY KEY AUTOINCREMENT, prompt_history_id INTEGER,
        filename TEXT NOT NULL, blurhash TEXT, width INTEGER, height INTEGER, generation_time_ms INTEGER,
        model TEXT, num_inference_steps INTEGER, seed INTEGER, is_random_seed BOOLEAN DEFAULT 0,
        brand_anchor_id INTEGER, brand_anchor_ids TEXT DEFAULT '[]', is_upscaled BOOLEAN DEFAULT 0,
        generation_prompt TEXT, created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        upscale_scale INTEGER DEFAULT 0, batch_values TEXT DEFAULT '');
      INSERT INTO prompt_history (prompt, model, width, height, seed, timestamp)
        VALUES ('an old prompt', 'old-model', 512, 768, 42, '2023-05-06 07:08:09');
    )");
  }
  // The layout is recorded before the upgrade so that the later check can demand it unchanged.
  std::string before;
  {
    SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
    before = Columns(raw, "prompt_history");
  }

  ::testing::internal::CaptureStdout();
  auto db = Database::Open({.file = file});
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_FALSE((*db)->Created());
  // Only three columns are missing here. The version line comes first this time, because an
  // existing file skips createTables and goes straight to runMigrations. Creating the folders and
  // tags tables prints nothing.
  EXPECT_EQ(out,
            "Bumping schema version from 13 to 15\n"
            "Applying migration: ALTER TABLE prompt_history ADD COLUMN batch_anchors BOOLEAN DEFAULT 1\n"
            "Applying migration: ALTER TABLE prompt_history ADD COLUMN negative_prompt TEXT DEFAULT ''\n"
            "Applying migration: ALTER TABLE generated_images ADD COLUMN negative_prompt TEXT DEFAULT ''\n");

  // The old row reads with the new column's default through the store.
  auto entry = (*db)->GetPromptHistoryByID(1);
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ(entry->Prompt, "an old prompt");
  EXPECT_EQ(entry->Model, "old-model");
  EXPECT_EQ(entry->Width, 512);
  EXPECT_EQ(entry->Seed, 42);
  // The row was stored before this column existed; SQLite supplies the DEFAULT 1 of the added
  // column when it is read.
  EXPECT_TRUE(entry->BatchAnchors);
  EXPECT_EQ(entry->NegativePrompt, "");
  // The file holds '2023-05-06 07:08:09'; the store hands it out with a T and a trailing Z.
  EXPECT_EQ(entry->Timestamp, "2023-05-06T07:08:09Z");
  ASSERT_TRUE((*db)->Close());

  SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
  // ADD COLUMN appends, so the old layout must reappear as an exact prefix, in its own order,
  // followed by the two new columns.
  EXPECT_EQ(Columns(raw, "prompt_history"),
            before + "; batch_anchors BOOLEAN 0 1 0; negative_prompt TEXT 0 '' 0");
  // The file started with one row, and the upgrade updates it without inserting another.
  EXPECT_EQ(Versions(raw), (std::vector<int>{15}));
  EXPECT_EQ(raw.execAndGet("SELECT id || ':' || name FROM folders").getString(), "1:Default");
  EXPECT_EQ(Columns(raw, "prompt_tags"), "prompt_history_id INTEGER 0 - 1; tag TEXT 1 - 2");
}

// Compares a text dump of the schema, versions and folders from before and after a second opening.
TEST(Schema, AFileAtTheCurrentVersionIsOnlyRead) {
  TempHome home;
  auto file = home.path() / "current.db";
  ::testing::internal::CaptureStdout();
  {
    auto db = Database::Open({.file = file});
    ASSERT_TRUE(db);
    // A folder beyond the default one makes the dump also show that existing folders are neither
    // lost nor renumbered.
    ASSERT_TRUE((*db)->CreateFolder("kept"));
  }
  ::testing::internal::GetCapturedStdout();
  // The coalesce is needed because sql is NULL for the indexes SQLite creates for UNIQUE and
  // PRIMARY KEY, and joining text with NULL would make the whole row NULL.
  auto dump = [&] {
    SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
    std::string s;
    SQLite::Statement q(raw, "SELECT type || name || coalesce(sql, '') FROM sqlite_master ORDER BY name");
    while (q.executeStep()) s += q.getColumn(0).getString() + "\n";
    for (auto v : Versions(raw)) s += std::to_string(v) + ",";
    SQLite::Statement f(raw, "SELECT id || name FROM folders ORDER BY id");
    while (f.executeStep()) s += f.getColumn(0).getString() + ",";
    return s;
  };
  std::string before = dump();

  ::testing::internal::CaptureStdout();
  auto db = Database::Open({.file = file});
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_FALSE((*db)->Created());
  ASSERT_TRUE((*db)->Close());
  // At version 15 runMigrations is not entered, so neither the version line nor a migration line
  // may appear.
  EXPECT_EQ(out, "");
  EXPECT_EQ(dump(), before);
}

TEST(Schema, AFileThatIsNoDatabaseFailsAndIsLeftAsItWas) {
  TempHome home;
  auto dir = home.path() / ".brishka";
  std::filesystem::create_directories(dir);
  std::string garbage(8192, '\0');
  // Fills the file with a fixed pattern: 0, 131, then 262 % 251 = 11, and so on, repeating every
  // 251 bytes. It does not begin with the SQLite header text, and a changed byte would show in the
  // comparison below.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(core::WriteFileAtomic(dir / "brishka.db", garbage, 0644));

  auto db = Database::NewDatabase();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text(), "failed to connect to database: file is not a database");
  // The full comparison, with the missing WAL file, shows that the failed opening wrote nothing
  // into the folder's database.
  EXPECT_EQ(*core::ReadFile(dir / "brishka.db"), garbage);
  EXPECT_FALSE(std::filesystem::exists(dir / "brishka.db-wal"));
}

TEST(Schema, AFileWhereTheDataFolderShouldBeFailsWithTheFolderError) {
  TempHome home;
  // A regular file takes the name of the data folder, so the directory cannot be created.
  ASSERT_TRUE(core::WriteFileAtomic(home.path() / ".brishka", "a file, not a folder", 0644));
  auto db = Database::NewDatabase();
  ASSERT_FALSE(db);
  // Only the beginning is compared, because the rest of the message comes from the system and may
  // differ.
  EXPECT_TRUE(db.error().Text().starts_with("failed to create database directory: ")) << db.error().Text();
}

// A child process holds the write lock while the parent tries to write. Two pipes set the order:
// the parent waits for the lock to be taken, and the child waits for permission to let go.
TEST(Schema, AWriteLockOfAnotherProcessIsWaitedForThenReported) {
  TempHome home;
  auto file = home.path() / "locked.db";
  ::testing::internal::CaptureStdout();
  // Creates the file with its schema before the fork. The result is not kept, since an SQLite
  // connection must not be carried into a child process.
  ASSERT_TRUE(Database::Open({.file = file}));
  ::testing::internal::GetCapturedStdout();

  // The child reports on ready and the parent answers on release; index 0 is the reading end and
  // index 1 the writing end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process: takes the write lock and keeps it until told to let go.
    char c = 0;
    try {
      SQLite::Database other(file.string(), SQLite::OPEN_READWRITE);
      // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
      // write.
      other.exec("BEGIN IMMEDIATE");
      other.exec("INSERT INTO image_sizes (name, width, height) VALUES ('held', 1, 1)");
      // Set only after both statements worked. The handler sends the byte as 0, so the parent
      // learns of a failure instead of blocking in read.
      c = 'x';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
    } catch (...) {
      (void)!write(ready[1], &c, 1);
    }
    // Ends the child without returning into the test, so it runs neither the parent's checks nor
    // the destructor of home, which would act on the folder the parent still uses.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'x');

  // Opening succeeds despite the lock because a file at the current version needs no write. The
  // short timeout keeps the test quick.
  auto db = Database::Open({.file = file, .busy_timeout_ms = 300});
  ASSERT_TRUE(db) << db.error().Text();
  auto start = std::chrono::steady_clock::now();
  auto added = (*db)->AddImageSize("mine", 2, 2, true);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().Text(), "failed to add image size: database is locked");
  // The bound lies 50 ms below the 300 ms timeout to allow for coarse timing; an attempt that
  // failed without waiting would fall far short of it.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  // Reads still work while the other process writes (WAL).
  EXPECT_TRUE((*db)->GetImageSizes());

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child to end makes sure its lock is gone before the next insert.
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  // The same insert now goes through, so the earlier failure came from the lock and left the
  // connection usable.
  ASSERT_TRUE((*db)->AddImageSize("mine", 2, 2, true));
  auto sizes = (*db)->GetImageSizes();
  ASSERT_TRUE(sizes);
  ASSERT_EQ(sizes->size(), 1u);  // the other process ended without committing
  EXPECT_EQ((*sizes)[0].Name, "mine");
}

TEST(Schema, OperationsAfterCloseFail) {
  TempHome home;
  ::testing::internal::CaptureStdout();
  auto db = Database::Open({.file = home.path() / "x.db"});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Close());
  // A second Close reports success, so callers may close without tracking whether it was done
  // before.
  ASSERT_TRUE((*db)->Close());
  // After Close an operation must return an error through its Result and not crash on the closed
  // connection.
  auto list = (*db)->ListFolders();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "sql: database is closed");
}

}  // namespace
}  // namespace brishka::database
