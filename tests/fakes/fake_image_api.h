// FakeImageAPI: an OpenAI-compatible image server (GET /v1/models,
// POST /v1/images/generations) answering in the shapes real servers send. See FakeServer
// for recording and faults.
//
// Variants real servers show: the error envelope ({"error": {"message", "type", "param",
// "code"}}, {"error": "text"}, or {"error": "server_error", "message": "text"}), a model
// list of "data": null when nothing is installed, and an image URL instead of base64
// unless "response_format": "b64_json" is asked for. Route-level fault on
// /v1/images/generations: kInvalidBase64.
//
// POST /__fake/config accepts {"models": [ids] | null, "error_style": "object" |
// "string" | "message", "image_delay_ms": n}.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"

namespace brishka::fakes {

enum class ErrorStyle { kObject, kString, kTopLevelMessage };

class FakeImageAPI : public FakeServer {
 public:
  explicit FakeImageAPI(int port = 0);
  ~FakeImageAPI() override;

  // nullopt: the list answers "data": null.
  void SetModels(std::optional<std::vector<std::string>> ids);
  void SetErrorStyle(ErrorStyle style);
  void SetImageDelay(std::chrono::milliseconds d);
  // The error envelope of this server for `message`.
  std::string ErrorBody(const std::string& message, const std::string& type) const;

 protected:
  Reply Handle(const RecordedRequest& request, const Fault* fault) override;
  bool ConfigureServer(const nlohmann::json& settings) override;
  Reply Unauthorized() const override;

 private:
  Reply Generate(const nlohmann::json& body, const Fault* fault);

  mutable std::mutex state_mu_;
  std::optional<std::vector<std::string>> models_;  // guarded by state_mu_
  ErrorStyle style_ = ErrorStyle::kObject;          // guarded by state_mu_
  std::chrono::milliseconds image_delay_{0};        // guarded by state_mu_
};

}  // namespace brishka::fakes
