// Keys in ~/.brishka/secrets.json, readable only by the user: the explicit fallback for
// desktops without a Secret Service.
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "config/secret_store.h"
#include "core/files.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/paths.h"
#include "core/try.h"

namespace brishka::config {
namespace {

namespace fs = std::filesystem;

// Keeps no copy in memory: each call reads the whole JSON object afresh, and a change rewrites it
// whole. The lock spans read and write, so two Set calls on one store cannot lose each other's
// entry.
class FileSecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> Get(const std::string& name) override {
    core::MutexLock lock(mu_);
    BRK_TRY_ASSIGN(auto all, Load());
    // A value that is not a string counts as absent.
    if (auto it = all.find(name); it != all.end() && it->is_string())
      return std::optional(it->get<std::string>());
    return std::optional<std::string>();
  }

  Result<> Set(const std::string& name, const std::string& value) override {
    core::MutexLock lock(mu_);
    BRK_TRY_ASSIGN(auto all, Load());
    // An unchanged value causes no write, so saving settings with the same keys leaves the file
    // alone.
    if (all.contains(name) && all[name] == value) return {};
    all[name] = value;
    return Store(all);
  }

  Result<> Remove(const std::string& name) override {
    core::MutexLock lock(mu_);
    BRK_TRY_ASSIGN(auto all, Load());
    // Removing an absent name succeeds and creates no file.
    if (!all.contains(name)) return {};
    all.erase(name);
    return Store(all);
  }

 private:
  static Result<fs::path> FilePath() {
    BRK_TRY_ASSIGN(auto dir, core::DataDir());
    return dir / "secrets.json";
  }

  Result<core::json> Load() REQUIRES(mu_) {
    BRK_TRY_ASSIGN(auto path, FilePath());
    auto text = core::ReadFile(path);
    if (!text) {
      // Only a missing file means an empty store. Taking other read errors as empty would let the
      // next Store overwrite the keys already there.
      if (core::IsNotFound(text.error())) return core::json::object();
      return FailWrap("failed to read secret file", text.error());
    }
    auto parsed = core::Parse(*text);
    if (!parsed || !parsed->is_object())
      return Fail("secret file " + path.string() +
                  " is damaged; remove it and enter the keys again");
    return *parsed;
  }

  Result<> Store(const core::json& all) REQUIRES(mu_) {
    BRK_TRY_ASSIGN(auto path, FilePath());
    std::error_code ec;
    // The error code is not looked at: if the folder is missing afterwards, chmod fails and
    // reports it.
    fs::create_directories(path.parent_path(), ec);
    // The folder also holds the database and logs; only the user may list it.
    if (chmod(path.parent_path().c_str(), 0700) != 0)
      return Fail("failed to protect " + path.parent_path().string() + ": " +
                  core::ErrnoText(errno));
    if (auto w = core::WriteFileAtomic(path, core::Dump(all, 2), 0600); !w)
      return FailWrap("failed to write secret file", w.error());
    return {};
  }

  core::Mutex mu_;  // one reader or writer of the file at a time
};

}  // namespace

std::unique_ptr<SecretStore> NewFileSecretStore() { return std::make_unique<FileSecretStore>(); }

SecretStore& DefaultSecretStore() {
  // Built once, on the first call, and thread-safe as a function-local static. The environment is
  // read only then, so a later change to BRISHKA_SECRET_STORE has no effect.
  static std::unique_ptr<SecretStore> store = [] {
    const char* choice = std::getenv("BRISHKA_SECRET_STORE");
    if (choice && std::string_view(choice) == "file") return NewFileSecretStore();
    return NewSecretServiceStore();
  }();
  return *store;
}

}  // namespace brishka::config
