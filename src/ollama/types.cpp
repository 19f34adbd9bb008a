/*
 * Turns the records of an Ollama server into C++ structs and back, one to_json or from_json per
 * record, which nlohmann::json finds by argument type, nested records included. The server records
 * are decoded in two steps: RequireObject rejects an answer of the wrong shape, then Get fills one
 * field at a time. Failures leave as exceptions, and fields read before the failure keep their new
 * values, so a record whose decoding threw should be dropped.
 */
#include "ollama/types.h"

#include <stdexcept>

#include "core/json.h"

namespace brishka::ollama {
namespace {

using nlohmann::json;

// Server answers are objects; null decodes as the zero value (as the server's own
// clients read it), anything else is a type error.
void RequireObject(const json& j, const char* what) {
  // This has to run before Get, which returns silently on anything but an object: without it an
  // answer such as [] would decode as an empty record.
  if (!j.is_object() && !j.is_null())
    throw std::invalid_argument(std::string("cannot decode ") + j.type_name() + " into " + what);
}

template <class T>
void Get(const json& j, const char* key, T& out) {
  if (!j.is_object()) return;
  auto it = j.find(key);
  // The field keeps what it held, so a missing key gives the zero value only when the caller
  // passes a fresh record.
  if (it == j.end() || it->is_null()) return;
  // A server's 1e300 for a count cannot become an integer: refused like a wrong type.
  if (!core::NumbersFit<T>(*it)) throw std::out_of_range(std::string("number out of range: ") + key);
  out = it->get<T>();
}

}  // namespace

void to_json(json& j, const ModelInfoDetails& d) {
  // The braces become an object because each inner pair starts with a string. An empty Families is
  // written as [], not null.
  j = {{"format", d.Format},
       {"family", d.Family},
       {"families", d.Families},
       {"parameter_size", d.ParameterSize},
       {"quantization_level", d.QuantizationLevel}};
}

void from_json(const json& j, ModelInfoDetails& d) {
  RequireObject(j, "details");
  Get(j, "format", d.Format);
  Get(j, "family", d.Family);
  Get(j, "families", d.Families);
  Get(j, "parameter_size", d.ParameterSize);
  Get(j, "quantization_level", d.QuantizationLevel);
}

void to_json(json& j, const ModelInfo& m) {
  j = {{"name", m.Name}, {"details", m.Details}};
  if (!m.Capabilities.empty()) j["capabilities"] = m.Capabilities;
}

void from_json(const json& j, ModelInfo& m) {
  RequireObject(j, "model");
  Get(j, "name", m.Name);
  Get(j, "details", m.Details);
  Get(j, "capabilities", m.Capabilities);
}

void from_json(const json& j, ListModelsResponse& r) {
  RequireObject(j, "model list");
  Get(j, "models", r.Models);
}

void to_json(json& j, const ShowModelResponse& r) {
  j = {{"license", r.License},   {"modelfile", r.Modelfile},       {"parameters", r.Parameters},
       {"template", r.Template}, {"capabilities", r.Capabilities}, {"details", r.Details}};
}

void from_json(const json& j, ShowModelResponse& r) {
  RequireObject(j, "show response");
  Get(j, "license", r.License);
  Get(j, "modelfile", r.Modelfile);
  Get(j, "parameters", r.Parameters);
  Get(j, "template", r.Template);
  Get(j, "capabilities", r.Capabilities);
  Get(j, "details", r.Details);
}

void from_json(const json& j, OptimizePromptResponse& r) {
  RequireObject(j, "generate response");
  Get(j, "response", r.Response);
}

void from_json(const json& j, GenerateImageResponse& r) {
  RequireObject(j, "generate response");
  Get(j, "image", r.Image);
  Get(j, "response", r.Response);
  Get(j, "seed", r.Seed);
  // An error sent by the server is stored as plain data and does not throw here; the caller has to
  // look at it.
  Get(j, "error", r.Error);
}

void from_json(const json& j, PullStreamResponse& r) {
  RequireObject(j, "pull progress");
  Get(j, "status", r.Status);
  Get(j, "digest", r.Digest);
  // Total and Completed both stay 0 for a line without counts, so check Total before dividing by
  // it.
  Get(j, "total", r.Total);
  Get(j, "completed", r.Completed);
  Get(j, "error", r.Error);
}

void to_json(json& j, const PullProgressEvent& e) {
  j = {{"model", e.Model},
       {"status", e.Status},
       {"percent", e.Percent},
       {"completed", e.Completed},
       {"total", e.Total}};
  // Only the two texts are left out when empty; counts and percent are written even at 0.
  if (!e.Digest.empty()) j["digest"] = e.Digest;
  if (!e.Error.empty()) j["error"] = e.Error;
}

// There is no RequireObject here: a value that is not an object leaves the event as it was.
void from_json(const json& j, PullProgressEvent& e) {
  Get(j, "model", e.Model);
  Get(j, "status", e.Status);
  Get(j, "percent", e.Percent);
  Get(j, "completed", e.Completed);
  Get(j, "total", e.Total);
  Get(j, "digest", e.Digest);
  Get(j, "error", e.Error);
}

}  // namespace brishka::ollama
