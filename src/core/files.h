// Whole-file reads and writes that never leave a half-written file behind.
//
// Writes go to a temporary file in the target's folder, named "<target name>.tmp-XXXXXX"
// (six letters or digits), which is flushed to disk before it takes the final name; the
// folder is flushed after that, so the name survives a crash or a power cut. A crash
// before the rename leaves only the temporary file, which RemoveStrayTemporaryFiles
// clears at the next start. Threads of this process that finish writes into the same
// folder at the same time share its flush (SyncFolderShared).
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/error.h"

namespace brishka::core {

// Writes `data` to a temporary file in the same folder, flushes it to disk, sets
// `mode` and renames it over `path`, then flushes the folder (SyncFolderShared). On
// failure no temporary file is left and the old file (if any) is unchanged, except
// when only the flush of the folder fails ("sync folder ..."): the new file is then in
// place but may not survive a power cut. Error texts name the path and the system's
// reason.
Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode);

// A new file that is written and flushed to disk on a thread of its own while the
// caller goes on with other work, and takes its name only once its bytes are on disk:
// after a crash or a power cut the name holds the whole file or does not exist. It
// never replaces a file. One caller at a time uses an object.
//
//   NewFileWrite file(folder / "a.png", {header, body}, 0644);  // starts at once
//   ... other work ...
//   auto named = file.Publish(folder / "a.png");  // false: the name is taken
class NewFileWrite {
 public:
  // Starts writing the pieces of `data`, one after another, to a temporary file beside
  // `path` (named after it as above) with `mode`, and flushing it. The bytes the pieces
  // point at must stay valid until Publish has returned or the object is destroyed.
  NewFileWrite(const std::filesystem::path& path, std::vector<std::string_view> data, mode_t mode);
  // Waits for the write to end and removes the temporary file unless it was published.
  ~NewFileWrite();
  NewFileWrite(const NewFileWrite&) = delete;
  NewFileWrite& operator=(const NewFileWrite&) = delete;

  // Waits for the write and its flush, then gives the file the name `path`, which must
  // be in the constructor's folder, and flushes the folder (SyncFolderShared). True:
  // the file and its name are on disk. False: a file of that name exists already and
  // nothing changed; Publish may be called again with another name. Fails with the
  // write's or the rename's error (the temporary file goes with the object), or with
  // the folder flush's error (the file is removed again under its new name, since it
  // may not survive a power cut). Not to be called again after true or a failure.
  Result<bool> Publish(const std::filesystem::path& path);

 private:
  // The temporary file's name once the background write has ended, or its error.
  const Result<std::string>& Written();

  std::future<Result<std::string>> writing_;
  std::optional<Result<std::string>> written_;
  bool published_ = false;
};

// Creates `folder` and any missing parents (mode 0755 less the umask), and flushes the
// folder above each one created, so that files written below survive a power cut.
Result<> CreateFoldersDurably(const std::filesystem::path& folder);

// Flushes the entries of `folder` (new, renamed or removed names) to disk. File systems
// that cannot flush a folder are not an error.
Result<> SyncFolder(const std::filesystem::path& folder);

// As SyncFolder, with the flush shared among the threads of this process that ask for
// the same folder (as spelt) at the same time: the answer is that of a flush that began
// after this call, so it covers every change the caller made in the folder before
// calling. Calls that arrive while a flush of the folder runs wait for it to end and
// are then served together by one more flush; a failed flush fails every call it
// served. Safe to call from any thread.
Result<> SyncFolderShared(const std::filesystem::path& folder);

// What SyncFolderShared has done in this process so far: the calls, and the flushes
// that served them (benchmarks and tests read the difference).
struct FolderSyncCounts {
  std::uint64_t calls = 0;
  std::uint64_t flushes = 0;
};
FolderSyncCounts SharedFolderSyncCounts();

// Whether `name` (a file name without folder) is one of the temporary names above.
bool IsTemporaryFileName(std::string_view name);

// Removes the temporary files the writes above leave when the program dies between
// writing and renaming: in `folder`, and in every folder below it when `recursive`
// (symbolic links are not followed). Nothing else is touched. Returns how many were
// removed; a missing folder removes none. Call it only while no write can be running.
int RemoveStrayTemporaryFiles(const std::filesystem::path& folder, bool recursive);

// Reads the whole file. A missing file fails with an error whose IsNotFound is true; a
// file above `max_bytes` fails without being read.
Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::size_t max_bytes = static_cast<std::size_t>(-1));
bool IsNotFound(const Error& err);

// The system's text for an errno value ("permission denied", lower case as in most
// tools' messages).
std::string ErrnoText(int err);

}  // namespace brishka::core
