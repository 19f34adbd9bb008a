#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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

}  // namespace brishka::core
