// Against a real keyring in the current session: stores, reads and removes a key, then
// saves a configuration while the keyring daemon dies half-way through the keys. Exit
// status 0 when both behave; prints what failed otherwise.
//
// Killing the daemon ends this session's keyring, so the save runs last.
#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config.h"
#include "config/secret_store.h"
#include "core/files.h"

namespace {

using brishka::Result;
using brishka::config::SecretStore;

bool RoundTrip(SecretStore& store) {
  const std::string name = "roundtrip_test_key";
  if (auto r = store.Set(name, "s3cret value"); !r) {
    std::printf("store failed: %s\n", r.error().Text().c_str());
    return false;
  }
  auto got = store.Get(name);
  if (!got || !*got || **got != "s3cret value") {
    std::printf("look-up failed: %s\n", got ? "wrong value" : got.error().Text().c_str());
    return false;
  }
  if (auto r = store.Remove(name); !r) {
    std::printf("removal failed: %s\n", r.error().Text().c_str());
    return false;
  }
  auto gone = store.Get(name);
  if (!gone || *gone) {
    std::printf("entry still present after removal\n");
    return false;
  }
  return true;
}

// The real store, whose daemon is killed right after the first key went in.
class DyingKeyring : public SecretStore {
 public:
  DyingKeyring(SecretStore& real, pid_t daemon) : real_(real), daemon_(daemon) {}
  Result<std::optional<std::string>> Get(const std::string& name) override { return real_.Get(name); }
  Result<> Remove(const std::string& name) override { return real_.Remove(name); }
  Result<> Set(const std::string& name, const std::string& value) override {
    auto stored = real_.Set(name, value);
    if (stored && daemon_ > 0) {
      kill(daemon_, SIGKILL);
      daemon_ = 0;
    }
    return stored;
  }

 private:
  SecretStore& real_;
  pid_t daemon_;
};

// The process that owns the Secret Service's name on the session bus; 0 when unknown.
pid_t KeyringDaemon() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return 0;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&err);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

bool ContainsAnywhere(const std::filesystem::path& dir, const std::string& text) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file()) continue;
    auto bytes = brishka::core::ReadFile(e.path());
    if (bytes && bytes->find(text) != std::string::npos) {
      std::printf("%s holds a key in the clear\n", e.path().c_str());
      return true;
    }
  }
  return false;
}

// The save must fail with the reason, keep the file whole with the other settings, and
// never fall back to writing a key in the clear.
bool SaveWhileTheKeyringDies(SecretStore& real, pid_t daemon) {
  brishka::config::Config c;
  c.OllamaURL = "http://127.0.0.1:11434";
  c.APIKey = "first-key-0001";
  c.OptimizationAPIKey = "second-key-0002";
  c.AnalysisAPIKey = "third-key-0003";
  c.ImageAPIKey = "fourth-key-0004";
  DyingKeyring dying(real, daemon);
  auto saved = brishka::config::SaveConfig(c, &dying);
  if (saved) {
    std::printf("the save reported success with the keyring gone\n");
    return false;
  }
  const std::string why = saved.error().Text();
  if (why.find("failed to store optimization_api_key") == std::string::npos ||
      why.find("BRISHKA_SECRET_STORE=file") == std::string::npos) {
    std::printf("unclear failure: %s\n", why.c_str());
    return false;
  }
  const std::filesystem::path home = std::getenv("HOME");
  auto text = brishka::core::ReadFile(home / ".brishka" / "config.json");
  if (!text) {
    std::printf("no configuration file after the save\n");
    return false;
  }
  auto file = nlohmann::json::parse(*text, nullptr, false);
  if (file.is_discarded() || file.value("ollama_url", "") != c.OllamaURL) {
    std::printf("configuration file not whole: %s\n", text->c_str());
    return false;
  }
  for (const std::string key : {c.APIKey, c.OptimizationAPIKey, c.AnalysisAPIKey, c.ImageAPIKey})
    if (ContainsAnywhere(home, key)) return false;
  std::printf("the save failed with: %s\n", why.c_str());
  return true;
}

}  // namespace

int main() {
  auto store = brishka::config::NewSecretServiceStore();
  if (!RoundTrip(*store)) return 1;
  std::printf("keyring round trip passed\n");
  // Asked after the round trip: by then the daemon surely holds the name.
  const pid_t daemon = KeyringDaemon();
  if (daemon <= 0) {
    std::printf("no process owns the Secret Service name\n");
    return 1;
  }
  if (!SaveWhileTheKeyringDies(*store, daemon)) return 1;
  std::printf("save with the keyring gone mid-way failed cleanly\n");
  return 0;
}
