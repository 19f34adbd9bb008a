// Whole-file reads and writes that never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace brishka::core {

// Writes `data` to a temporary file in the same folder, flushes it to disk, sets
// `mode` and renames it over `path`. On failure the old file (if any) is unchanged and
// no temporary file is left. Error texts name the path and the system's reason.
Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Reads the whole file. A missing file fails with an error whose IsNotFound is true.
Result<std::string> ReadFile(const std::filesystem::path& path);
bool IsNotFound(const Error& err);

// The system's text for an errno value ("permission denied", lower case as in most
// tools' messages).
std::string ErrnoText(int err);

}  // namespace brishka::core
