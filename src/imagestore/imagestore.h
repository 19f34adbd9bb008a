// imagestore: moving the whole image folder to another place.
//
// A move renames the folder when it can (one step, whatever the size); when the rename
// fails (another volume) it copies the tree file by file with progress reports, checks
// the copy by counting files and bytes, and only then removes the old folder. A copy
// that fails removes what it made and leaves the old folder untouched.
//
// "Regular file" here means any entry that is not a folder, symbolic link, device, pipe,
// socket or other special entry; special entries are neither counted nor copied.
// Paths are normalised lexically (Normalize); the file system is not consulted for that.
//
// Every function may be called from several threads; none keeps state between calls.
// Callers admit one move at a time themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/error.h"

namespace brishka::imagestore {

// What the data page shows about the image folder.
struct ImageStoreInfo {
  std::string Path;         // "path": the folder in use
  std::string DefaultPath;  // "default_path"
  bool IsDefault = false;   // "is_default"
  int Files = 0;            // "files"
  std::int64_t Bytes = 0;   // "bytes"
};
void to_json(nlohmann::json& j, const ImageStoreInfo& i);

// Payload of "image-store:progress".
struct ImageStoreMoveProgress {
  std::int64_t DoneBytes = 0;   // "done_bytes"
  std::int64_t TotalBytes = 0;  // "total_bytes"
  int DoneFiles = 0;            // "done_files"
  int TotalFiles = 0;           // "total_files"
};
void to_json(nlohmann::json& j, const ImageStoreMoveProgress& p);

struct Counts {
  int files = 0;
  std::int64_t bytes = 0;
};

// The images were moved but the old folder could not be removed (wholly or partly).
// This is not a failed move: images and setting belong at the target.
struct LeftoverError {
  std::string Path;  // the old folder
  Error Err;         // why its removal stopped
  // "images moved, but the old folder <path> could not be removed: <cause>"
  std::string Text() const;
  // The same text as an Error whose cause is Err.
  Error AsError() const;
};

// Lexical clean-up: repeated separators, "." and "name/.." elements and a trailing
// separator removed.
std::string Normalize(const std::string& path);

// Counts the regular files below `folder` and their bytes. Entries that vanish during
// the walk are skipped; a missing folder is 0 files, 0 bytes. Other errors are returned.
Result<Counts> Scan(const std::string& folder);

// The folder in use, `dir`, beside the default one, with its files counted (Scan).
Result<ImageStoreInfo> Info(const std::string& dir, const std::string& defaultDir);

// What the setting keeps for a store moved to `target`: "" when `target` is the default
// folder, so that the store follows the default again; else `target`.
std::string SettingFor(const std::string& target, const std::string& defaultDir);

// Checks that `target` may receive the images of `current` (first failing rule wins):
// absolute, not the same folder (also in other letter case), neither inside the other,
// readable, and empty or missing. The texts are the ones the page shows.
Result<> Validate(const std::string& current, const std::string& target);

// Called after each copied file.
using ProgressFn = std::function<void(std::int64_t done_bytes, std::int64_t total_bytes,
                                      int done_files, int total_files)>;

// Replaceable steps, for tests that cannot cross volumes or break a disk.
struct MoveHooks {
  // Default: rename(2). Returns an error to force the copy path.
  std::function<Result<>(const std::string& from, const std::string& to)> rename;
  // Default: CopyFile.
  std::function<Result<std::int64_t>(const std::string& from, const std::string& to)> copyFile;
  // Default: removes the tree. Used for the old folder after a verified copy.
  std::function<Result<>(const std::string& path)> removeOld;
};

// Moves the tree at `current` to `target` (see the top of this file). Success without a
// value: everything is at the target and the old folder is gone. Success with a
// LeftoverError: everything is at the target, the old folder (partly) remains. Failure:
// nothing changed (a partial copy at the target has been removed again).
// A missing `current` just creates `target`.
Result<std::optional<LeftoverError>> Move(const std::string& current, const std::string& target,
                                          const ProgressFn& progress, const MoveHooks& hooks = {});

// Copies one file: the destination is created or truncated with the source's permission
// bits, and gets the source's modification time as access and modification time.
// Returns the bytes copied.
Result<std::int64_t> CopyFile(const std::string& source, const std::string& destination);

}  // namespace brishka::imagestore
