// imageapi::Client: an optional image server speaking the OpenAI-compatible image API.
// It lists the server's models and generates one image per request. Model names of this
// server carry the prefix "openai/" everywhere in the program: ListModels adds it,
// GenerateImage removes it before sending.
//
// A client is immutable once made and safe to use from several threads at once;
// replacing the application's client does not disturb requests running on the old one.
// Every operation makes exactly one request, carries the client's context and never
// retries. Failures are AppErrors with the codes the Ollama client uses (ERR_OLLAMA_*),
// so the page shows both kinds of server failure alike; only request-building failures
// are plain errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "serverapi/request.h"

namespace brishka::imageapi {

using namespace std::chrono_literals;

inline constexpr const char* kModelPrefix = "openai/";
inline constexpr std::size_t kImageBodyCap = 256u << 20;  // 256 MiB
inline constexpr std::size_t kBodyCap = 8u << 20;         // 8 MiB

// Base64 image text as the server returned it and the seed used (the requested seed
// when above 0, else 0: the server reports none). The same shape as the Ollama
// client's answer, so one port fits both.
using ImageResult = std::pair<std::string, std::int64_t>;

class Client {
 public:
  // The fields as NewClient sets them; use NewClient.
  Client(core::Context ctx, std::string baseURL, std::string apiKey,
         std::chrono::milliseconds timeout);

  // The same client whose requests carry `ctx` instead (a job's context: ending it
  // aborts that job's request at once).
  Client WithContext(core::Context ctx) const {
    Client copy = *this;
    copy.ctx_ = std::move(ctx);
    return copy;
  }

  // GET /v1/models (5 s): "openai/" + every non-empty id, in the server's order.
  Result<std::vector<std::string>> ListModels() const;
  // POST /v1/images/generations with the client's time limit. Size is sent when width and
  // height are above 0, steps and seed when above 0.
  Result<ImageResult> GenerateImage(const std::string& prompt, const std::string& model, int width,
                                    int height, int steps, std::int64_t seed) const;
  const std::string& baseURL() const { return server_.base_url; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  // One request through serverapi::Send; refuses without a request while no URL is set.
  Result<serverapi::Answer> send(const serverapi::Call& call) const;

  core::Context ctx_;
  serverapi::Server server_;
  std::chrono::milliseconds timeout_;
};

// The base URL is normalised in this order: surrounding white space trimmed, one
// trailing "/" removed, one trailing "/v1" removed; so "host", "host/", "host/v1" and
// " host/v1/ " give the same base. A time limit of zero or less becomes 300 s. The key
// is used unchanged.
std::shared_ptr<const Client> NewClient(core::Context ctx, std::string baseURL, std::string apiKey,
                                        std::chrono::milliseconds timeout);

}  // namespace brishka::imageapi
