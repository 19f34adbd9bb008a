/*
 * Reads, writes and hands out the application's settings. LoadConfig reads the file over the
 * defaults and then fills empty keys from the secret store; SaveConfig does the reverse, putting
 * keys in the store and the other settings in the file through EncodeFile. Masked and FromPage
 * form a round trip: keys leave as a mask, and a mask that comes back means the current key stays.
 * Shared holds the current settings as an immutable snapshot that readers take and Set replaces as
 * a whole.
 */
#include "config/config.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/secret_store.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/paths.h"

namespace brishka::config {
namespace {

namespace fs = std::filesystem;
using core::ordered_json;

Result<fs::path> ConfigPath() {
  auto home = core::HomeDir();
  if (!home) {
    spdlog::error("could not get user home directory: {}", home.error().Text());
    return FailWrap("could not get user home directory", home.error());
  }
  fs::path dir = *home / ".brishka";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Set explicitly, because create_directories leaves the mode to the process umask; the result is
  // 0755, also for a folder that existed before.
  if (!ec) fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec,
                           ec);
  if (ec || !fs::is_directory(dir)) {
    std::string why = ec ? ec.message() : "not a directory";
    spdlog::error("failed to create config directory: {}", why);
    return FailWrap("failed to create config directory", Error(why));
  }
  return dir / "config.json";
}

}  // namespace

// One body serves both JSON types: nlohmann::json sorts its keys, while ordered_json keeps the
// order of the assignments below, which becomes the order in the file.
template <class BasicJson>
void to_json(BasicJson& j, const Config& c) {
  j = BasicJson::object();
  j["ollama_url"] = c.OllamaURL;
  core::PutOmitEmpty(j, "api_key", c.APIKey);
  j["selected_model"] = c.SelectedModel;
  j["optimization_model"] = c.OptimizationModel;
  j["optimization_url"] = c.OptimizationURL;
  core::PutOmitEmpty(j, "optimization_api_key", c.OptimizationAPIKey);
  j["enable_optimization"] = c.EnableOptimization;
  j["translation_model"] = c.TranslationModel;
  j["image_analysis_model"] = c.ImageAnalysisModel;
  j["enable_analysis"] = c.EnableAnalysis;
  j["analysis_url"] = c.AnalysisURL;
  core::PutOmitEmpty(j, "analysis_api_key", c.AnalysisAPIKey);
  j["image_output_format"] = c.ImageOutputFormat;
  j["optimize_queue"] = c.OptimizeQueue;
  j["upscale_url"] = c.UpscaleURL;
  j["upscale_model"] = c.UpscaleModel;
  j["enable_upscale"] = c.EnableUpscale;
  j["upscale_timeout"] = c.UpscaleTimeout;
  j["enabled_models"] = c.EnabledModels;
  j["active_folder_id"] = c.ActiveFolderID;
  j["enable_signing"] = c.EnableSigning;
  j["max_parallel_jobs"] = c.MaxParallelJobs;
  // Created up front so that an empty table is written as {} instead of being missing.
  j["model_parallelism"] = BasicJson::object();
  for (const auto& [model, limit] : c.ModelParallelism) j["model_parallelism"][model] = limit;
  j["generation_timeout"] = c.GenerationTimeout;
  j["image_api_url"] = c.ImageAPIURL;
  core::PutOmitEmpty(j, "image_api_key", c.ImageAPIKey);
  j["enable_image_api"] = c.EnableImageAPI;
  j["image_api_for_all"] = c.ImageAPIForAll;
  j["image_api_kind"] = c.ImageAPIKind;
  j["image_dir"] = c.ImageDir;
  j["showcase_seeded"] = c.ShowcaseSeeded;
  j["embed_settings_text"] = c.EmbedSettingsText;
}
// The template's body is only in this source file, so both uses must be instantiated here or other
// files would fail to link.
template void to_json(nlohmann::json&, const Config&);
template void to_json(ordered_json&, const Config&);

// Lays the JSON over what c already holds. An error stops at the bad key with earlier ones already
// written, so the caller has to drop c on failure, as LoadConfig does.
Result<> DecodeOver(const nlohmann::json& j, Config& c) {
  if (!j.is_object()) return Fail("cannot decode configuration: not a JSON object");
  // A null empties the two collections and leaves every other field at its default; the
  // per-model table merges into the current one.
  if (const auto* v = core::FindKey(j, "enabled_models"); v && v->is_null()) c.EnabledModels.clear();
  if (const auto* v = core::FindKey(j, "model_parallelism"); v && v->is_null()) {
    c.ModelParallelism.clear();
  } else if (v) {
    // Decoded apart and then merged: a current table of a=1, b=2 and a file with b=5 give a=1,
    // b=5.
    std::map<std::string, int> from_file;
    BRK_TRY(core::DecodeKey(j, "model_parallelism", from_file));
    for (auto& [model, limit] : from_file) c.ModelParallelism[model] = limit;
  }
  BRK_TRY(core::DecodeKey(j, "ollama_url", c.OllamaURL));
  BRK_TRY(core::DecodeKey(j, "api_key", c.APIKey));
  BRK_TRY(core::DecodeKey(j, "selected_model", c.SelectedModel));
  BRK_TRY(core::DecodeKey(j, "optimization_model", c.OptimizationModel));
  BRK_TRY(core::DecodeKey(j, "optimization_url", c.OptimizationURL));
  BRK_TRY(core::DecodeKey(j, "optimization_api_key", c.OptimizationAPIKey));
  BRK_TRY(core::DecodeKey(j, "enable_optimization", c.EnableOptimization));
  BRK_TRY(core::DecodeKey(j, "translation_model", c.TranslationModel));
  BRK_TRY(core::DecodeKey(j, "image_analysis_model", c.ImageAnalysisModel));
  BRK_TRY(core::DecodeKey(j, "enable_analysis", c.EnableAnalysis));
  BRK_TRY(core::DecodeKey(j, "analysis_url", c.AnalysisURL));
  BRK_TRY(core::DecodeKey(j, "analysis_api_key", c.AnalysisAPIKey));
  BRK_TRY(core::DecodeKey(j, "image_output_format", c.ImageOutputFormat));
  BRK_TRY(core::DecodeKey(j, "optimize_queue", c.OptimizeQueue));
  BRK_TRY(core::DecodeKey(j, "upscale_url", c.UpscaleURL));
  BRK_TRY(core::DecodeKey(j, "upscale_model", c.UpscaleModel));
  BRK_TRY(core::DecodeKey(j, "enable_upscale", c.EnableUpscale));
  BRK_TRY(core::DecodeKey(j, "upscale_timeout", c.UpscaleTimeout));
  BRK_TRY(core::DecodeKey(j, "enabled_models", c.EnabledModels));
  BRK_TRY(core::DecodeKey(j, "active_folder_id", c.ActiveFolderID));
  BRK_TRY(core::DecodeKey(j, "enable_signing", c.EnableSigning));
  BRK_TRY(core::DecodeKey(j, "max_parallel_jobs", c.MaxParallelJobs));
  BRK_TRY(core::DecodeKey(j, "generation_timeout", c.GenerationTimeout));
  BRK_TRY(core::DecodeKey(j, "image_api_url", c.ImageAPIURL));
  BRK_TRY(core::DecodeKey(j, "image_api_key", c.ImageAPIKey));
  BRK_TRY(core::DecodeKey(j, "enable_image_api", c.EnableImageAPI));
  BRK_TRY(core::DecodeKey(j, "image_api_for_all", c.ImageAPIForAll));
  BRK_TRY(core::DecodeKey(j, "image_api_kind", c.ImageAPIKind));
  BRK_TRY(core::DecodeKey(j, "image_dir", c.ImageDir));
  BRK_TRY(core::DecodeKey(j, "showcase_seeded", c.ShowcaseSeeded));
  BRK_TRY(core::DecodeKey(j, "embed_settings_text", c.EmbedSettingsText));
  return {};
}

// Clears the keys in a copy, so the caller's settings keep theirs while the text for the file has
// none.
std::string EncodeFile(const Config& c) {
  Config without_keys = c;
  for (const auto& s : kSecretFields) (without_keys.*s.field).clear();
  ordered_json j = without_keys;
  return core::Dump(j, 2);
}

Result<Config> LoadConfig(SecretStore* secrets) {
  auto path = ConfigPath();
  if (!path) return FailWrap("failed to get config path", path.error());
  auto text = core::ReadFile(*path);
  // Only a missing file leads to defaults. Any other read error is returned, so a file that exists
  // but cannot be read is not overwritten.
  if (!text && core::IsNotFound(text.error())) {
    Config defaults;
    if (auto saved = SaveConfig(defaults, secrets); !saved) {
      spdlog::error("failed to save default config: {}", saved.error().Text());
      return FailWrap("failed to save default config", saved.error());
    }
    return defaults;
  }
  if (!text) {
    spdlog::error("failed to read config file: {}", text.error().Text());
    return FailWrap("failed to read config file", text.error());
  }

  Config c;
  auto parsed = core::Parse(*text);
  Result<> decoded = parsed ? DecodeOver(*parsed, c) : Result<>(Fail(parsed.error()));
  if (!decoded) {
    spdlog::error("failed to unmarshal config: {}", decoded.error().Text());
    return FailWrap("failed to unmarshal config", decoded.error());
  }
  c.OllamaURL = core::TrimSpace(c.OllamaURL);
  c.OptimizationURL = core::TrimSpace(c.OptimizationURL);
  c.AnalysisURL = core::TrimSpace(c.AnalysisURL);
  c.UpscaleURL = core::TrimSpace(c.UpscaleURL);

  SecretStore& store = secrets ? *secrets : DefaultSecretStore();
  for (const auto& s : kSecretFields) {
    if (!(c.*s.field).empty()) continue;  // a plain key from an older file wins
    auto value = store.Get(s.name);
    // A store that cannot be read costs only this key, which stays empty; loading goes on.
    if (!value) {
      spdlog::warn("could not read {} from the secret store: {}", s.name, value.error().Text());
      continue;
    }
    if (*value) c.*s.field = **value;
  }
  return c;
}

// Keys go to the store first, then the file is written even if a key failed, so the other settings
// are not lost. The first key failure is reported at the end.
Result<> SaveConfig(const Config& c, SecretStore* secrets) {
  auto path = ConfigPath();
  if (!path) return FailWrap("failed to get config path", path.error());

  std::optional<Error> secret_failure;
  SecretStore& store = secrets ? *secrets : DefaultSecretStore();
  for (const auto& s : kSecretFields) {
    const std::string& value = c.*s.field;
    // An emptied key is removed from the store, so that it does not come back on the next load.
    auto stored = value.empty() ? store.Remove(s.name) : store.Set(s.name, value);
    if (!stored && !value.empty() && !secret_failure)
      secret_failure = Wrap(std::string("failed to store ") + s.name, stored.error());
  }

  std::string text;
  try {
    text = EncodeFile(c);
  } catch (const std::exception& e) {
    return FailWrap("failed to marshal config", Error(e.what()));
  }
  // Mode 0644 lets other users read the file, which is one reason EncodeFile must leave the keys
  // out.
  if (auto written = core::WriteFileAtomic(*path, text, 0644); !written)
    return FailWrap("failed to write config file", written.error());
  if (secret_failure) return Fail(*secret_failure);
  return {};
}

Config Masked(Config c) {
  for (const auto& s : kSecretFields)
    if (!(c.*s.field).empty()) c.*s.field = kMask;
  return c;
}

// The image folder and the showcase flag are always taken from the current settings, whatever was
// received.
Config FromPage(Config received, const Config& current) {
  for (auto* url : {&received.OllamaURL, &received.OptimizationURL, &received.AnalysisURL,
                    &received.UpscaleURL, &received.ImageAPIURL})
    *url = core::TrimSpace(*url);
  // The mask means unchanged; an empty string is a real value and clears the key.
  for (const auto& s : kSecretFields)
    if (received.*s.field == kMask) received.*s.field = current.*s.field;
  received.ImageDir = current.ImageDir;
  received.ShowcaseSeeded = current.ShowcaseSeeded;
  return received;
}

// Zero and negative values count as not set: 0 gives 300, 45 stays 45.
int EffectiveGenerationTimeout(const Config& c) {
  return c.GenerationTimeout > 0 ? c.GenerationTimeout : 300;
}

int EffectiveUpscaleTimeout(const Config& c) {
  return c.UpscaleTimeout > 0 ? c.UpscaleTimeout : 1800;
}

Shared::Shared(Config initial) : current_(std::make_shared<const Config>(std::move(initial))) {}

// Never null, since the constructor and Set both build a value. The caller keeps a consistent
// snapshot however often Set runs afterwards. GenerateImage calls this with its own lock held, so
// this must not call back into the service.
std::shared_ptr<const Config> Shared::Get() const {
  core::MutexLock lock(mu_);
  return current_;
}

// The new value is built before the lock is taken, so readers wait only for a pointer swap.
void Shared::Set(Config next) {
  auto fresh = std::make_shared<const Config>(std::move(next));
  core::MutexLock lock(mu_);
  current_ = std::move(fresh);
}

}  // namespace brishka::config
