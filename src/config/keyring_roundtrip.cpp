// Stores, reads and removes a key through the Secret Service of the current session.
// Exit status 0 on success; prints what failed otherwise.
#include <cstdio>

#include "config/secret_store.h"

int main() {
  auto store = brishka::config::NewSecretServiceStore();
  const std::string name = "roundtrip_test_key";
  if (auto r = store->Set(name, "s3cret value"); !r) {
    std::printf("store failed: %s\n", r.error().Text().c_str());
    return 1;
  }
  auto got = store->Get(name);
  if (!got || !*got || **got != "s3cret value") {
    std::printf("look-up failed: %s\n", got ? "wrong value" : got.error().Text().c_str());
    return 1;
  }
  if (auto r = store->Remove(name); !r) {
    std::printf("removal failed: %s\n", r.error().Text().c_str());
    return 1;
  }
  auto gone = store->Get(name);
  if (!gone || *gone) {
    std::printf("entry still present after removal\n");
    return 1;
  }
  std::printf("keyring round trip passed\n");
  return 0;
}
