// Config: the one configuration record of the process and its file ~/.brishka/config.json.
//
// The file is JSON with two-space indentation, keys in field order, no final line break,
// mode 0644. Reading matches keys without regard to case, ignores unknown keys and keeps
// the default for every key the file lacks. The four API keys never go into the file:
// they live in the secret store (secret_store.h) and the file holds them empty.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"

namespace brishka::config {

class SecretStore;

struct Config {
  std::string OllamaURL = "http://127.0.0.1:11434";
  std::string APIKey;  // secret
  std::string SelectedModel = "x/z-image-turbo:latest";
  std::string OptimizationModel = "gnokit/improve-prompt";
  std::string OptimizationURL;
  std::string OptimizationAPIKey;  // secret
  bool EnableOptimization = false;
  std::string TranslationModel = "translategemma:4b";
  std::string ImageAnalysisModel = "qwen3-vl:4b";
  bool EnableAnalysis = true;
  std::string AnalysisURL;
  std::string AnalysisAPIKey;  // secret
  std::string ImageOutputFormat = "png";
  bool OptimizeQueue = false;
  std::string UpscaleURL = "http://127.0.0.1:8089/api/v1";
  std::string UpscaleModel = "realesrgan-x4plus";
  bool EnableUpscale = false;
  int UpscaleTimeout = 1800;  // seconds one upscale job may take in all; 0 or less: 1800
  std::vector<std::string> EnabledModels;
  int ActiveFolderID = 0;
  bool EnableSigning = false;
  int MaxParallelJobs = 4;
  std::map<std::string, int> ModelParallelism = {{"qwen3-vl:4b", 3}};
  int GenerationTimeout = 300;
  std::string ImageAPIURL;
  std::string ImageAPIKey;  // secret
  bool EnableImageAPI = false;
  bool ImageAPIForAll = false;
  // Which API the image server speaks: "auto" (found out by asking it), "openai",
  // "sdcpp" or "webui"; any other text is read as "auto".
  std::string ImageAPIKind = "auto";
  std::string ImageDir;
  bool ShowcaseSeeded = false;
  // A generated image also carries its settings as the classic web UI's text.
  bool EmbedSettingsText = true;

  bool operator==(const Config&) const = default;
};

// The four secret fields with the names they are stored under.
struct SecretField {
  const char* name;  // the JSON key, also the secret store entry name
  std::string Config::*field;
};
inline constexpr SecretField kSecretFields[] = {
    {"api_key", &Config::APIKey},
    {"optimization_api_key", &Config::OptimizationAPIKey},
    {"analysis_api_key", &Config::AnalysisAPIKey},
    {"image_api_key", &Config::ImageAPIKey},
};

inline constexpr const char* kMask = "********";

// JSON as the file and the page see it. `to_json` omits empty key fields (the page's
// record, which always carries them, is written by the command layer).
template <class BasicJson>
void to_json(BasicJson& j, const Config& c);
extern template void to_json(nlohmann::json&, const Config&);
extern template void to_json(nlohmann::ordered_json&, const Config&);
// Lenient decoding over the current values: absent keys keep them, keys match without
// case. Fails on a value of the wrong type.
Result<> DecodeOver(const nlohmann::json& j, Config& c);

// The file form of `c`: key fields emptied, then encoded (see above).
std::string EncodeFile(const Config& c);

// Reads ~/.brishka/config.json (writing the defaults when there is none) and fills the
// key fields the file leaves empty from the secret store. Logs and fails on a missing
// home folder, an unreadable file or a wrong value; the caller then runs on defaults.
// Without a store, DefaultSecretStore() is used.
Result<Config> LoadConfig(SecretStore* store = nullptr);
// Stores the key fields in the secret store (removing empty ones) and writes the file
// atomically. The file is written even when storing a key fails; that failure is then
// returned. A Secret Service call may take seconds: call this without holding locks
// that others wait on.
Result<> SaveConfig(const Config& c, SecretStore* store = nullptr);

// The record the settings page sees: each key that is set shows as kMask.
Config Masked(Config c);
// The page's record `received` made ready to replace `current`: the server URLs
// trimmed, a key sent back as kMask kept as stored, and the image folder and the
// first-start seeding kept as they are (neither is the page's to change).
Config FromPage(Config received, const Config& current);

// The configured limit of one generation request in seconds: 300 when not positive.
int EffectiveGenerationTimeout(const Config& c);
// The configured limit of one whole upscale job in seconds: 1800 when not positive.
int EffectiveUpscaleTimeout(const Config& c);

// The live configuration, shared by every component that reads settings. Readers take
// an immutable snapshot per operation; writers publish a whole new record. Thread-safe.
class Shared {
 public:
  explicit Shared(Config initial = {});
  std::shared_ptr<const Config> Get() const;
  void Set(Config next);

 private:
  mutable core::Mutex mu_;
  std::shared_ptr<const Config> current_ GUARDED_BY(mu_);
};

}  // namespace brishka::config
