#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/try.h"

namespace brishka::core {

Result<std::filesystem::path> HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir &&
      *pw.pw_dir)
    return std::filesystem::path(pw.pw_dir);
  return Fail("$HOME is not defined");
}

Result<std::filesystem::path> DataDir() {
  BRK_TRY_ASSIGN(auto home, HomeDir());
  return home / ".brishka";
}

Result<std::filesystem::path> UserConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  BRK_TRY_ASSIGN(auto home, HomeDir());
  return home / ".config";
}

namespace {

namespace fs = std::filesystem;

bool HoldsNul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// `p` without a trailing separator ("a/b/" names the same folder as "a/b"), so that paths
// compare element by element.
fs::path WithoutTrailingSlash(fs::path p) {
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// `p` made absolute, normalised and resolved through the links that exist; empty when the
// system cannot resolve it.
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return {};
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return {};
  return WithoutTrailingSlash(std::move(resolved));
}

// Whether the cleaned relative path `rel` names something strictly below its base.
bool BelowBase(const fs::path& rel) {
  return !rel.empty() && rel != "." && !rel.is_absolute() && *rel.begin() != "..";
}

}  // namespace

bool IsInsideFolder(const fs::path& folder, const fs::path& path, LetterCase letters) {
  if (folder.empty() || path.empty() || HoldsNul(folder) || HoldsNul(path)) return false;
  fs::path root = Resolved(folder), full = Resolved(path);
  if (root.empty() || full.empty()) return false;
  if (letters == LetterCase::kIgnored) {
    root = AsciiLower(root.native());
    full = AsciiLower(full.native());
  }
  return BelowBase(full.lexically_relative(root));
}

Result<NameInFolder> ResolveInFolder(const fs::path& folder, std::string_view name) {
  if (folder.empty() || name.empty() || name.find('\0') != std::string_view::npos)
    return Fail("invalid path");
  std::string cleaned(name);
  std::ranges::replace(cleaned, '\\', '/');
  // Joined as text so that an absolute name stays below the folder instead of replacing it.
  fs::path root = WithoutTrailingSlash(folder.lexically_normal());
  fs::path full = WithoutTrailingSlash(fs::path(root.native() + "/" + cleaned).lexically_normal());
  fs::path rel = full.lexically_relative(root);
  if (!BelowBase(rel) || !IsInsideFolder(root, full)) return Fail("invalid path");
  return NameInFolder{std::move(full), std::move(rel)};
}

}  // namespace brishka::core
