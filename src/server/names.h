// Turning a requested image name into a file inside the image folder.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace brishka::server {

struct ResolvedName {
  std::filesystem::path full;      // the file in the image folder
  std::filesystem::path relative;  // normalised, relative to the image folder
};

// Joins `name` to `dir` and checks that the result stays inside `dir`: backslashes count
// as separators, "." and ".." are resolved, an absolute name is taken relative to the
// folder, and a name that climbs out of the folder, is empty, holds a NUL byte, or
// reaches outside through a symbolic link is refused with "invalid path".
Result<ResolvedName> resolvePath(const std::filesystem::path& dir, const std::string& name);

// Percent-decoding as a URL path segment; fails on a malformed escape.
Result<std::string> PathUnescape(const std::string& text);

}  // namespace brishka::server
