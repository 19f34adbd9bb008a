// Opening and closing the database file.
#include "database/database.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/files.h"
#include "core/paths.h"
#include "database/sql.h"

namespace brishka::database {
namespace {

// Creates `dir` and its missing parents with mode 0755 (less the umask).
Result<> MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return Fail("mkdir " + partial.string() + ": " + core::ErrnoText(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("mkdir " + dir.string() + ": not a directory");
  return {};
}

}  // namespace

Database::~Database() = default;

Result<std::unique_ptr<Database>> Database::NewDatabase() {
  auto home = core::HomeDir();
  if (!home) {
    spdlog::error("could not get user home directory for database: {}", home.error().Text());
    return FailWrap("could not get user home directory for database", home.error());
  }
  auto dir = *home / ".brishka";
  if (auto made = MakeDirs(dir); !made) {
    spdlog::error("failed to create database directory: {}", made.error().Text());
    return FailWrap("failed to create database directory", made.error());
  }
  return Open({.file = dir / "brishka.db"});
}

Result<std::unique_ptr<Database>> Database::Open(const OpenOptions& options) {
  std::unique_ptr<Database> d(new Database());
  d->file_ = options.file;

  // Set up on a connection of its own, handed to the handle once it is ready.
  std::unique_ptr<SQLite::Database> conn;
  try {
    conn = std::make_unique<SQLite::Database>(options.file.string(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  } catch (const std::exception& e) {
    spdlog::error("failed to open database at {}: {}", options.file.string(), e.what());
    return FailWrap("failed to open database", Error(e.what()));
  }

  // The ping reads the header and the schema before anything is written, so a file
  // that is not a database (or is damaged) fails here and stays as it was.
  auto connected = sql::Try([&] {
    conn->setBusyTimeout(options.busy_timeout_ms);
    {
      SQLite::Statement ping(*conn, "SELECT COUNT(*) FROM sqlite_master");
      ping.executeStep();
    }
    conn->exec("PRAGMA journal_mode=WAL");
    // With WAL, NORMAL keeps the file consistent after any crash; a power cut can lose
    // only the last transactions. It spares a disk flush per insert.
    conn->exec("PRAGMA synchronous=NORMAL");
  });
  if (!connected) {
    spdlog::error("failed to connect to database: {}", connected.error().Text());
    return FailWrap("failed to connect to database", connected.error());
  }

  Result<> versioned;
  try {
    versioned = ensureSchemaVersioning(*conn, d->created_);
  } catch (const std::exception& e) {
    versioned = Fail(e.what());
  }
  if (!versioned) {
    spdlog::error("failed to ensure schema versioning: {}", versioned.error().Text());
    return FailWrap("failed to ensure schema versioning", versioned.error());
  }

  if (auto imports = createImportedFilesTable(*conn); !imports)
    spdlog::warn("could not create the imported files table: {}", imports.error().Text());
  if (auto paging = createHistoryPaging(*conn); !paging)
    spdlog::warn("could not create the paged history tables: {}", paging.error().Text());
  if (options.list_indexes) {
    if (auto indexed = createListIndexes(*conn); !indexed)
      spdlog::warn("could not create the history list indexes: {}", indexed.error().Text());
  }
  {
    core::MutexLock lock(d->mu_);
    d->db_ = std::move(conn);
  }
  return d;
}

Result<> Database::Close() {
  core::MutexLock lock(mu_);
  db_.reset();
  return {};
}

}  // namespace brishka::database
