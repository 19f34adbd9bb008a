// Database: the handle on the SQLite file ~/.brishka/brishka.db that holds the prompt
// history with its tags, the generated images, folders, brand anchors and size presets.
//
// One connection serves the whole process: every operation takes the handle's lock for
// its statements (a transaction for its whole run), so statements of all callers run
// one after another and reads never see half of a transaction. The file is in WAL mode
// with a busy timeout: while another process holds a write lock an operation waits up
// to that timeout, then fails with SQLite's "database is locked". Values always travel
// as bound parameters; no text from a caller ever becomes SQL.
//
// Every operation returns a Result whose error text follows the stores' documented
// wording ("failed to add prompt to history: <cause>"). No exception leaves this
// component. All methods are safe to call from any thread; after Close() they fail with
// "sql: database is closed".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "database/records.h"

namespace SQLite {
class Database;
}

namespace brishka::database {

// The schema version this program writes.
inline constexpr int kSchemaVersion = 15;
// The fixed table names.
inline constexpr const char* kSchemaVersionTable = "schema_version";
inline constexpr const char* kPromptHistoryTable = "prompt_history";
inline constexpr const char* kFoldersTable = "folders";
inline constexpr const char* kPromptTagsTable = "prompt_tags";
inline constexpr const char* kBrandAnchorsTable = "brand_anchors";
inline constexpr const char* kImageSizesTable = "image_sizes";
inline constexpr const char* kGeneratedImagesTable = "generated_images";
// Content hash -> image row of every image file brought in from elsewhere; an older
// version of the program never reads it.
inline constexpr const char* kImportedFilesTable = "imported_files";

// The largest page the paged history reads answer.
inline constexpr int kMaxHistoryPage = 500;

// The error text of a single-row read that found no row.
inline constexpr const char* kNoRows = "sql: no rows in result set";

struct OpenOptions {
  std::filesystem::path file;        // the database file; its folder must exist
  int busy_timeout_ms = 10000;       // how long a statement waits for another writer
  bool list_indexes = true;          // create the indexes the list queries use
};

class Database {
 public:
  // Opens ~/.brishka/brishka.db (creating the folder with mode 0755 and the file when
  // missing), brings the schema to version 14 and ensures the default folder. Failures
  // are logged and returned with the documented texts ("failed to open database: ...").
  // A file that is not a database is left as it is.
  static Result<std::unique_ptr<Database>> NewDatabase();
  // The same for an explicit file and settings (NewDatabase uses the defaults).
  static Result<std::unique_ptr<Database>> Open(const OpenOptions& options);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Whether this opening created the schema (a new or empty file).
  bool Created() const { return created_; }
  const std::filesystem::path& File() const { return file_; }

  // Closes the connection; later calls fail. Closing twice is no error.
  Result<> Close();

  // --- prompt history (history_store.cpp) ---
  // Adds an entry with its tags (empty tags skipped; a failing tag is printed and skipped).
  Result<std::int64_t> AddPromptToHistory(const CreateHistoryParams& p);
  // The page's entry: a generation entry, in the folder it names (0 stored as given).
  Result<std::int64_t> AddPageEntry(const AddPromptToHistoryParams& p);
  Result<> UpdatePromptHistory(std::int64_t id, const std::string& prompt,
                               const std::string& model, int width, int height, int steps,
                               std::int64_t seed, const std::string& anchorName,
                               std::int64_t anchorID, const std::vector<std::int64_t>& anchorIDs,
                               bool batchAnchors, const std::string& negativePrompt = "");
  Result<> UpdatePromptHistory(const UpdatePromptHistoryParams& p);
  Result<> UpdatePromptHistoryFolder(std::int64_t id, std::int64_t folderID);
  // At most 100 entries, latest activity first, with image count, tags and preview.
  Result<std::vector<PromptHistoryEntry>> GetPromptHistory();
  // Entries whose prompt or comma-joined tags contain `query` (SQL LIKE: ASCII letters
  // without case, "%" and "_" as wildcards); no cap.
  Result<std::vector<PromptHistoryEntry>> SearchPromptHistory(const std::string& query);
  // The tag is trimmed; an empty one is refused ("tag cannot be empty").
  Result<> AddTagToHistory(std::int64_t id, const std::string& tag);
  // The same tag on each entry, one after another; the additions before a failure stay.
  Result<> AddTagToHistories(const std::vector<std::int64_t>& ids, const std::string& tag);
  Result<> RemoveTagFromHistory(std::int64_t id, const std::string& tag);
  // Removes the entry, its tags and its image rows in one transaction (not the files).
  Result<> DeletePromptHistory(std::int64_t id);
  // The id of an entry equal in prompt, model, seed, anchor id list, entry type,
  // batch-anchors flag and negative prompt; 0 when there is none.
  Result<std::int64_t> FindExactPromptHistory(const CreateHistoryParams& p);
  // One entry without aggregates; "history entry not found" for a missing id.
  Result<PromptHistoryEntry> GetPromptHistoryByID(std::int64_t id);
  // The entry's tags in the order they were added (empty for an unknown id).
  Result<std::vector<std::string>> GetHistoryTags(std::int64_t id);
  Result<> UpdatePromptHistoryBatchVars(std::int64_t id, const BatchVarsMap& vars);
  Result<> UpdateBatchRecipe(std::int64_t id, const std::string& prompt, const BatchVarsMap& vars);
  // The id of a batch recipe with exactly this prompt in the folder; 0 when none.
  Result<std::int64_t> FindBatchRecipe(const std::string& prompt, std::int64_t folderID);
  Result<std::int64_t> CountPromptHistory();

  // --- paged history reads (history_pages.cpp) ---
  // The list in the order of GetPromptHistory (latest activity first, newer id first
  // among equal times), `limit` entries (1 to kMaxHistoryPage) after `cursor` (empty
  // for the first page, else a NextCursor this database gave). The first page of 100
  // is GetPromptHistory's answer. A cursor stays valid when its entry is deleted.
  Result<PromptHistoryPage> GetPromptHistoryPage(const std::string& cursor, int limit);
  // The same for SearchPromptHistory's matches: exactly the entries its LIKE finds.
  Result<PromptHistoryPage> SearchPromptHistoryPage(const std::string& query,
                                                    const std::string& cursor, int limit);
  // Every entry in list order, read in one statement (the full archive's copy).
  Result<std::vector<PromptHistoryEntry>> GetAllPromptHistory();
  // Entries per folder id, by folder id; folders without entries are left out.
  Result<std::vector<FolderCount>> CountHistoryByFolder();

  // --- generated images (image_store.cpp) ---
  Result<std::int64_t> CreateGeneratedImage(const CreateImageParams& p);
  // "failed to get image: sql: no rows in result set" for a missing id.
  Result<GeneratedImage> GetImage(std::int64_t id);
  Result<> DeleteGeneratedImage(std::int64_t id);
  // Images of one entry, newest first (never the images that belong to no entry).
  Result<std::vector<GeneratedImage>> GetImagesForHistoryID(std::int64_t historyID);
  Result<std::int64_t> CountAllImages();
  Result<Statistics> GetAllTimeStatistics();

  // --- images brought in from other tools (imports.cpp) ---
  // Whether an image whose file has this content hash was imported and its row is
  // still there (a deleted image may be imported again).
  Result<bool> HasImportedImage(const std::string& contentHash);
  // Records the images in one transaction, in order: each joins the entry tagged
  // "imported" with its prompt and model, or a new one (its Entry, with its time) when
  // there is none; the image row gets its CreatedAt. An image whose hash is recorded
  // already (HasImportedImage) adds nothing and answers false, the others true. A
  // failure adds none of them.
  Result<std::vector<bool>> RecordImportedImages(const std::vector<ImportedImage>& images);

  // --- folders (folders.cpp) ---
  Result<Folder> CreateFolder(const std::string& name);
  // Ordered by the bytes of the name.
  Result<std::vector<Folder>> ListFolders();
  // "folder not found" for a missing id.
  Result<Folder> GetFolder(std::int64_t id);
  Result<> RenameFolder(std::int64_t id, const std::string& name);
  // Refuses the default folder and a folder that holds entries.
  Result<> DeleteFolder(std::int64_t id);

  // --- brand anchors and image sizes (presets.cpp) ---
  Result<> AddBrandAnchor(const std::string& name, const std::string& prompt,
                          const std::string& group, bool favorite, bool enabled);
  Result<std::vector<BrandAnchor>> GetBrandAnchors();
  Result<BrandAnchor> GetBrandAnchor(std::int64_t id);
  Result<> UpdateBrandAnchor(std::int64_t id, const std::string& name, const std::string& prompt,
                             const std::string& group, bool favorite, bool enabled);
  Result<> DeleteBrandAnchor(std::int64_t id);
  Result<> AddImageSize(const std::string& name, int width, int height, bool enabled);
  Result<std::vector<ImageSize>> GetImageSizes();
  Result<> UpdateImageSize(std::int64_t id, const std::string& name, int width, int height,
                           bool enabled);
  Result<> DeleteImageSize(std::int64_t id);

  // --- preset seeding (seed.cpp) ---
  // Fills an empty brand_anchors table with the 15 default anchors and an empty
  // image_sizes table with the 10 default sizes; a table with rows is left alone.
  Result<> AddDefaultSettings();
  // Adds the anchors of an anchor collection document whose label no anchor has yet.
  Result<> LoadBrandAnchorsFromJSON(const std::string& document);

 private:
  Database() = default;

  // Runs fn(connection) holding the lock; fails when the handle is closed. Defined in
  // sql.h, which only this component's sources include.
  template <class F>
  auto withConn(F&& fn) EXCLUDES(mu_);

  core::Mutex mu_;  // serialises every statement on db_
  std::unique_ptr<SQLite::Database> db_ GUARDED_BY(mu_);  // null once closed
  std::filesystem::path file_;
  bool created_ = false;
};

}  // namespace brishka::database
