// Keys in the desktop's Secret Service through libsecret.
//
// libsecret's calls block on D-Bus and can wait a long time (bus activation of a
// missing provider, an unlock prompt). Each call therefore runs on a thread of its own
// and we wait at most kTimeout for it; a late call is cancelled and the store reports
// itself unavailable for a while instead of stalling every save.
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "config/secret_store.h"
#include "core/mutex.h"
#include "core/try.h"

namespace brishka::config {
namespace {

using namespace std::chrono_literals;
// Run waits at most this long for one call; its timeout message spells the figure out in words, so
// the two change together.
constexpr auto kTimeout = 5s;
constexpr auto kBackOff = 60s;
constexpr const char* kHowToProceed =
    "; unlock your keyring, or set BRISHKA_SECRET_STORE=file to keep API keys in "
    "~/.brishka/secrets.json (readable only by you)";

// The schema's name takes part in matching because the flags are NONE, so changing it or the
// "name" attribute would leave keys already stored unfound.
const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    // Value-initialising zeroes the remaining attributes, and the null name after the first one
    // ends the list for libsecret.
    SecretSchema s{};
    s.name = "org.brishka.ApiKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes ownership of err and copies the message before freeing it. Null is allowed, as Set can
// fail without a GError.
std::string TakeError(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// What a worker hands back to Run. With ok set and no value, a lookup ran properly but found no
// entry.
struct Outcome {
  bool ok = false;
  std::optional<std::string> value;
  std::string error;
};

class SecretServiceStore : public SecretStore {
 public:
  Result<std::optional<std::string>> Get(const std::string& name) override {
    // The name is captured by copy because the worker may still be running after Get has returned
    // on a timeout.
    auto lookup = [name](GCancellable* cancel) {
      GError* err = nullptr;
      gchar* pw = secret_password_lookup_sync(Schema(), cancel, &err, "name", name.c_str(), nullptr);
      Outcome o;
      // A null password means either failure or no entry; only err tells them apart.
      if (err) {
        o.error = TakeError(err);
        return o;
      }
      o.ok = true;
      if (pw) {
        o.value = pw;
        secret_password_free(pw);
      }
      return o;
    };
    BRK_TRY_ASSIGN(auto out, Run(lookup));
    return out.value;
  }

  Result<> Set(const std::string& name, const std::string& value) override {
    auto store = [name, value](GCancellable* cancel) {
      GError* err = nullptr;
      std::string label = "Brishka " + name;
      gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   value.c_str(), cancel, &err, "name", name.c_str(),
                                                   nullptr);
      Outcome o;
      o.ok = stored && !err;
      if (!o.ok) o.error = TakeError(err);
      return o;
    };
    BRK_TRY(Run(store));
    return {};
  }

  Result<> Remove(const std::string& name) override {
    auto clear = [name](GCancellable* cancel) {
      GError* err = nullptr;
      // The return value is ignored since it is also false when nothing matched; only err marks a
      // failure.
      secret_password_clear_sync(Schema(), cancel, &err, "name", name.c_str(), nullptr);
      Outcome o;
      o.ok = !err;
      if (err) o.error = TakeError(err);
      return o;
    };
    BRK_TRY(Run(clear));
    return {};
  }

 private:
  // Runs call on a detached thread and turns a timeout or a failed Outcome into an error, so
  // callers only ever receive an Outcome with ok set. A missing bus address fails at once, without
  // a thread and without starting the back-off.
  Result<Outcome> Run(std::function<Outcome(GCancellable*)> call) {
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus)
      return Fail(std::string("secret store unavailable: no desktop session bus") + kHowToProceed);
    {
      // The lock covers only this check, not the wait below, so one slow call does not hold up
      // others, and several may be in flight together.
      core::MutexLock lock(mu_);
      if (std::chrono::steady_clock::now() < unavailable_until_)
        return Fail("secret store unavailable: " + last_failure_ + kHowToProceed);
    }
    // Shared with the worker so a late set_value still has a live promise. A future from a promise
    // does not block when destroyed, unlike one from std::async, so returning early really is
    // early.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    GCancellable* cancel = g_cancellable_new();
    g_object_ref(cancel);  // one reference for the worker, one for us
    std::thread([promise, call = std::move(call), cancel] {
      promise->set_value(call(cancel));
      g_object_unref(cancel);
    }).detach();
    bool answered = future.wait_for(kTimeout) == std::future_status::ready;
    if (!answered) g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    std::string failure;
    if (!answered) {
      failure = "the Secret Service did not answer within 5 seconds";
    } else {
      Outcome o = future.get();
      if (o.ok) return o;
      failure = o.error;
    }
    // Any failure starts the back-off, not just a timeout: one at second 100 makes calls before
    // second 160 fail at once with this reason.
    core::MutexLock lock(mu_);
    last_failure_ = failure;
    unavailable_until_ = std::chrono::steady_clock::now() + kBackOff;
    return Fail("secret store unavailable: " + failure + kHowToProceed);
  }

  core::Mutex mu_;
  std::chrono::steady_clock::time_point unavailable_until_ GUARDED_BY(mu_);
  std::string last_failure_ GUARDED_BY(mu_);
};

}  // namespace

std::unique_ptr<SecretStore> NewSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace brishka::config
