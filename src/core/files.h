// Whole-file reads and writes that never leave a half-written file behind.
//
// Writes go to a temporary file in the target's folder, named "<target name>.tmp-XXXXXX"
// (six letters or digits), which is flushed to disk before it takes the final name; the
// folder is flushed after that, so the name survives a crash or a power cut. A crash
// before the rename leaves only the temporary file, which RemoveStrayTemporaryFiles
// clears at the next start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace brishka::core {

// Writes `data` to a temporary file in the same folder, flushes it to disk, sets
// `mode` and renames it over `path`, then flushes the folder. On failure no temporary
// file is left and the old file (if any) is unchanged, except when only the flush of
// the folder fails ("sync folder ..."): the new file is then in place but may not
// survive a power cut. Error texts name the path and the system's reason.
Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode);

// As WriteFileAtomic, but never replaces a file: when `path` exists already nothing is
// written and the answer is false. The file appears under its name complete or not at
// all, and is on disk (folder entry included) when the answer is true.
Result<bool> WriteNewFileDurably(const std::filesystem::path& path, std::string_view data,
                                 mode_t mode);

// Creates `folder` and any missing parents (mode 0755 less the umask), and flushes the
// folder above each one created, so that files written below survive a power cut.
Result<> CreateFoldersDurably(const std::filesystem::path& folder);

// Flushes the entries of `folder` (new, renamed or removed names) to disk. File systems
// that cannot flush a folder are not an error.
Result<> SyncFolder(const std::filesystem::path& folder);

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
