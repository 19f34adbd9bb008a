// A fresh, empty HOME for one test: every file the program writes lands in it and is
// removed afterwards. Also points XDG_CONFIG_HOME inside it and selects the file-based
// secret store, so no test touches the developer's keyring.
#pragma once

#include <filesystem>
#include <string>

namespace brishka::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string old_home_, old_xdg_, old_store_;
};

}  // namespace brishka::testing
