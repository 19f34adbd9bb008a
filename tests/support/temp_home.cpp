/*
 * Moves the process into a throwaway home directory by rewriting environment variables, then puts
 * them back and deletes the tree on destruction. The environment is shared by the whole process,
 * so overlapping instances must end in reverse order of creation.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

namespace brishka::testing {
namespace {

std::string Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Restore(const char* name, const std::string& value) {
  // Get reports a missing variable as empty, so an empty value is restored by unsetting.
  if (value.empty()) unsetenv(name);
  else setenv(name, value.c_str(), 1);
}

}  // namespace

TempHome::TempHome()
    : old_home_(Get("HOME")), old_xdg_(Get("XDG_CONFIG_HOME")), old_store_(Get("BRISHKA_SECRET_STORE")) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "brishka-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so path_ can be taken from tmpl only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
  setenv("BRISHKA_SECRET_STORE", "file", 1);
}

TempHome::~TempHome() {
  Restore("HOME", old_home_);
  Restore("XDG_CONFIG_HOME", old_xdg_);
  Restore("BRISHKA_SECRET_STORE", old_store_);
  // With an error_code, filesystem failures do not throw out of the destructor.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brishka::testing
