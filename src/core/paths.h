// Where the program keeps its files, and the one rule for "is this path inside that
// folder". Everything hangs off the user's home folder, so a test isolates a whole run by
// pointing HOME at a temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace brishka::core {

// $HOME, else the password database's entry; fails when neither is known.
Result<std::filesystem::path> HomeDir();
// ~/.brishka (not created here).
Result<std::filesystem::path> DataDir();
// $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> UserConfigDir();

// Confinement. Names that come from outside (a request, the page, a database row that an
// import filled, the assets folder given on the command line) are checked here and
// nowhere else, so every caller gets the same, strongest rule.

// How folder names compare. kIgnored treats "/Img" and "/img" as one folder, as a
// case-insensitive volume would; it counts more paths as inside, so use it only where
// "inside" is the answer that refuses (a folder move whose target lies in the current
// folder), never to let a name in.
enum class LetterCase { kExact, kIgnored };

// Whether `path` lies strictly below `folder`. Both are made absolute and normalised and
// their symbolic links are followed as far as they exist, so a link inside the folder that
// points out of it is outside. The folder itself, an empty path, a path or folder holding
// a NUL byte, and a path the system cannot resolve (a link loop, a name too long, no
// permission to look) are not inside. Touches the disk (stat, readlink) but never changes
// it; safe from any thread.
bool IsInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path,
                    LetterCase letters = LetterCase::kExact);

struct NameInFolder {
  // `folder` joined with `relative` and cleaned: the file to open. Not resolved through
  // links, so it is the path that IsInsideFolder approved.
  std::filesystem::path full;
  // The cleaned name, never empty, never ".", never climbing with "..".
  std::filesystem::path relative;
};

// Turns `name`, a path relative to `folder` that came from outside, into the file it
// names. Backslashes count as separators, "." and ".." are resolved, a leading "/" is
// taken relative to the folder (an absolute name stays below it instead of replacing it)
// and a trailing "/" is dropped. Fails with "invalid path" when the name is empty, holds
// a NUL byte, names the folder itself, climbs out of it, or reaches out through a link
// (IsInsideFolder). Percent escapes are not decoded: a name arrives here decoded once.
Result<NameInFolder> ResolveInFolder(const std::filesystem::path& folder, std::string_view name);

}  // namespace brishka::core
