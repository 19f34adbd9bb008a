// Records that exist only on the command surface between page and backend.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.h"

namespace brishka::app {

struct OllamaStatus {
  bool Connected = false;
  bool IsReachable = false;
  bool ModelFound = false;
  std::string SelectedModel;
  std::string Version;
  std::string ImageGeneration = "unknown";  // "available", "removed" or "unknown"
  std::string Error;  // omitted when empty
};
void to_json(nlohmann::json& j, const OllamaStatus& s);

// One element of GetModelCapabilities.
struct ModelCapabilities {
  std::string Name;
  bool IsMultimodal = false;
  std::vector<std::string> Families;  // always empty, written as []
};
void to_json(nlohmann::json& j, const ModelCapabilities& m);

// The page's copy of the configuration: the same keys as the file, but the four key
// fields always present. Decoded leniently: a missing key leaves the zero value.
struct AppConfig {
  config::Config value;
};
void from_json(const nlohmann::json& j, AppConfig& c);

}  // namespace brishka::app
