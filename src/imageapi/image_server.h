// The part the clients of the image-server kinds with their own APIs share: how one such
// server is described to the request helper, and a GET of a JSON answer with the failures
// reported alike. Internal to imageapi.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "apperrors/app_error.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "serverapi/request.h"

namespace brishka::imageapi {

// A server at `url` (see ImageServerBase) whose failures read "failed to connect to
// <name>" and "failed to read <name> response".
serverapi::Server ImageServer(std::string_view url, std::string key, std::string_view name);

// At most the first 200 bytes of an answer, for an error's debug text.
std::string Shortened(std::string_view body);

// GETs `path` and reads its 2xx answer with `read`. Failures: the request helper's; a
// status other than 2xx: [ERR_OLLAMA_RESPONSE] "<name> returned non-OK status for <what>";
// an answer `read` does not take: [ERR_OLLAMA_DECODE] "failed to decode <name> <what>".
template <class T>
Result<T> FetchJson(const serverapi::Server& server, const core::Context& ctx, const char* path,
                    std::chrono::milliseconds timeout, std::string_view name, std::string_view what,
                    const std::function<std::optional<T>(const nlohmann::json&)>& read) {
  using apperrors::ErrorCode;
  auto answer = serverapi::Send(server, {.path = path, .timeout = timeout}, ctx);
  if (!answer) return Fail(answer.error());
  if (!answer->Ok())
    return Fail(apperrors::New(
        ErrorCode::kOllamaResponse, fmt::format("{} returned non-OK status for {}", name, what),
        fmt::format("status: {}, body: {}", answer->status, Shortened(answer->body)), path));
  auto parsed = core::Parse(answer->body);
  std::optional<T> value = parsed ? read(*parsed) : std::nullopt;
  if (!value)
    return Fail(apperrors::New(ErrorCode::kOllamaDecode,
                               fmt::format("failed to decode {} {}", name, what),
                               Shortened(answer->body), path));
  return std::move(*value);
}

}  // namespace brishka::imageapi
