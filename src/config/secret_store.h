// Where the four API keys live, outside config.json.
//
// The default is the desktop's Secret Service (GNOME Keyring, KWallet) through
// libsecret. Every call there is bounded by a timeout, so a missing session bus, a
// missing provider or a keyring waiting for a password never hangs the program: the
// store then reports itself unavailable. Only when the user sets
// BRISHKA_SECRET_STORE=file are keys kept in ~/.brishka/secrets.json (folder 0700,
// file 0600, written atomically).
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace brishka::config {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored value, or nullopt when there is no entry.
  virtual Result<std::optional<std::string>> Get(const std::string& name) = 0;
  virtual Result<> Set(const std::string& name, const std::string& value) = 0;
  // Removing an absent entry succeeds.
  virtual Result<> Remove(const std::string& name) = 0;
};

// The store chosen by BRISHKA_SECRET_STORE ("file"; anything else: the Secret
// Service), created on first use and kept for the process.
SecretStore& DefaultSecretStore();

std::unique_ptr<SecretStore> NewFileSecretStore();
std::unique_ptr<SecretStore> NewSecretServiceStore();

}  // namespace brishka::config
