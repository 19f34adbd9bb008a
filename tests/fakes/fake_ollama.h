// FakeOllama: the part of an Ollama server the application uses, answering in the
// shapes real servers send (see FakeServer for recording and faults).
//
// Routes: GET / ("Ollama is running"), GET /api/version, GET /api/tags, POST /api/show,
// POST /api/generate (image models, text models, vision models, preload), POST /api/pull
// (NDJSON progress). Unknown routes: 404 "404 page not found" as plain text.
//
// Server generations, as real servers differ:
//   kV0_14    image answers come as NDJSON progress lines even with "stream": false;
//             /api/tags lists no capabilities
//   kV0_20    one JSON answer; /api/tags lists no capabilities
//   kV0_32_5  one JSON answer; /api/tags lists capabilities (the last version that
//             generates images)
//   kV0_32_6  /api/tags lists capabilities; image generation answers 400
//             "image generation models are not currently supported"
//
// The version /api/version reports can also be set on its own (SetVersion); image
// generation answers the 400 above on every version from 0.32.6 on.
//
// Image answers, streamed: one progress line per step ({"completed": i, "total": steps}),
// then the line with "done": true and "image".
//
// Route-level faults: /api/generate kInvalidBase64, kDoneNoImage, kErrorLine (image
// generation: an {"error"} line after a few progress lines, or a 500 {"error"} answer when
// not streamed); /api/pull kErrorLine, kInvalidLines, kLongLine, kEndless.
//
// POST /__fake/config accepts {"generation": "0.14.3"|"0.20.0"|"0.32.5"|"0.32.6",
// "version": "x.y.z", "pull_interval_ms": n, "image_delay_ms": n, "add_model": {"name",
// "capabilities": [..]}}.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fake_server.h"

namespace brishka::fakes {

enum class OllamaGeneration { kV0_14, kV0_20, kV0_32_5, kV0_32_6 };

struct FakeModel {
  std::string name;                       // with tag, e.g. "qwen3-vl:4b"
  std::vector<std::string> capabilities;  // "completion", "vision", "image", "tools", ...
  std::string family = "llama";
  std::string parameter_size = "4B";
  std::string quantization_level = "Q4_K_M";
  std::int64_t size = 2'500'000'000;
};

// The installed models of a fresh fake: one image model, the three text models the
// configuration names by default, and a vision model.
std::vector<FakeModel> DefaultOllamaModels();
// What the pull can fetch besides the installed models.
std::vector<FakeModel> DefaultPullableModels();

class FakeOllama : public FakeServer {
 public:
  explicit FakeOllama(OllamaGeneration generation = OllamaGeneration::kV0_32_5, int port = 0);
  ~FakeOllama() override;

  // Also sets the reported version to the generation's.
  void SetGeneration(OllamaGeneration generation);
  // The version /api/version reports ("0.40.1"); image generation follows it.
  void SetVersion(std::string version);
  void SetModels(std::vector<FakeModel> models);
  void AddModel(FakeModel model);
  void SetPullable(std::vector<FakeModel> models);
  // Pause between streamed lines (pull progress, NDJSON image progress).
  void SetPullInterval(std::chrono::milliseconds d);
  // How long an image generation takes before the answer.
  void SetImageDelay(std::chrono::milliseconds d);
  std::vector<std::string> ModelNames() const;

  static std::string VersionOf(OllamaGeneration g);

 protected:
  Reply Handle(const RecordedRequest& request, const Fault* fault) override;
  bool ConfigureServer(const nlohmann::json& settings) override;

 private:
  Reply Tags() const;
  Reply Show(const nlohmann::json& body) const;
  Reply Generate(const nlohmann::json& body, const Fault* fault);
  Reply GenerateImage(const FakeModel& model, const nlohmann::json& body, const Fault* fault);
  Reply GenerateText(const FakeModel& model, const nlohmann::json& body);
  Reply Pull(const nlohmann::json& body, const Fault* fault);
  std::optional<FakeModel> Find(const std::string& name) const;

  mutable std::mutex state_mu_;
  OllamaGeneration generation_;                 // guarded by state_mu_
  std::string version_;                         // guarded by state_mu_
  std::vector<FakeModel> models_;               // guarded by state_mu_
  std::vector<FakeModel> pullable_;             // guarded by state_mu_
  std::chrono::milliseconds pull_interval_{5};  // guarded by state_mu_
  std::chrono::milliseconds image_delay_{0};    // guarded by state_mu_
};

}  // namespace brishka::fakes
