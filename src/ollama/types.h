// Records exchanged with an Ollama server, and the pull progress the page receives.
// JSON keys as the server and the page use them; decoding ignores unknown keys, takes a
// null as the zero value and fails on a value of the wrong type.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brishka::ollama {

struct ModelInfoDetails {
  std::string Format;                 // "format"
  std::string Family;                 // "family"
  std::vector<std::string> Families;  // "families"
  std::string ParameterSize;          // "parameter_size"
  std::string QuantizationLevel;      // "quantization_level"
};

// One element of the model list (/api/tags).
struct ModelInfo {
  std::string Name;                       // "name"
  ModelInfoDetails Details;               // "details"
  std::vector<std::string> Capabilities;  // "capabilities", omitted when empty
};

struct ListModelsResponse {
  std::vector<ModelInfo> Models;  // "models"
};

// Answer of /api/show; passed unchanged to the page by GetModelDetails.
struct ShowModelResponse {
  std::string License;                    // "license"
  std::string Modelfile;                  // "modelfile"
  std::string Parameters;                 // "parameters"
  std::string Template;                   // "template"
  std::vector<std::string> Capabilities;  // "capabilities"
  ModelInfoDetails Details;               // "details"
};

// Every non-streamed text answer of /api/generate.
struct OptimizePromptResponse {
  std::string Response;  // "response"
};

// The server's answer to an image request.
struct GenerateImageResponse {
  std::string Image;      // "image": standard base64
  std::string Response;   // "response", omitempty: text a language model wrote instead
  std::int64_t Seed = 0;  // "seed", omitempty
  std::string Error;      // "error", omitempty
};

// One line of the pull stream.
struct PullStreamResponse {
  std::string Status;          // "status"
  std::string Digest;          // "digest", omitempty
  std::int64_t Total = 0;      // "total", omitempty
  std::int64_t Completed = 0;  // "completed", omitempty
  std::string Error;           // "error", omitempty
};

// What a pull reports to its caller; the payload of the event "model-pull-progress".
struct PullProgressEvent {
  std::string Model;           // "model"
  std::string Status;          // "status"
  double Percent = 0;          // "percent", 0 to 100
  std::int64_t Completed = 0;  // "completed"
  std::int64_t Total = 0;      // "total"
  std::string Digest;          // "digest", omitempty
  std::string Error;           // "error", omitempty

  bool operator==(const PullProgressEvent&) const = default;
};

void to_json(nlohmann::json& j, const ModelInfoDetails& d);
void from_json(const nlohmann::json& j, ModelInfoDetails& d);
void to_json(nlohmann::json& j, const ModelInfo& m);
void from_json(const nlohmann::json& j, ModelInfo& m);
void from_json(const nlohmann::json& j, ListModelsResponse& r);
void to_json(nlohmann::json& j, const ShowModelResponse& r);
void from_json(const nlohmann::json& j, ShowModelResponse& r);
void from_json(const nlohmann::json& j, OptimizePromptResponse& r);
void from_json(const nlohmann::json& j, GenerateImageResponse& r);
void from_json(const nlohmann::json& j, PullStreamResponse& r);
void to_json(nlohmann::json& j, const PullProgressEvent& e);
void from_json(const nlohmann::json& j, PullProgressEvent& e);

}  // namespace brishka::ollama
