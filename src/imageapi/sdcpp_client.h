// imageapi::SdCppClient: stable-diffusion.cpp's `sd-server` through its native async API
// (/sdcpp/v1). The server holds one model, loaded at its start, and generates one picture
// at a time from its own queue.
//
// A picture: the job is submitted (prompt, negative prompt, size, seed and steps in the
// native fields), then looked at every poll interval (500 ms by default: no more than two
// looks a second) until it ends; while the server holds it in its queue, each new queue
// position is reported, and once generating, one report that tells nothing more (the
// server has no step progress). A completed job gives its first image; a failed one the
// server's own error text.
//
// Cancelling (the job's Context ends): the client asks the server to cancel the job and
// returns at once with an error that IsCanceled() recognises, whose text says what the
// server did: a queued job is cancelled there; a generating one cannot be stopped by this
// server (409), so it finishes it and its result is dropped (never fetched).
//
// Failures, each with its own text: the submission refused (the server's error text), a
// job the server no longer knows (404, or 410 once expired), a job still unfinished at
// the time limit (still queued or generating: it is cancelled there), a look that fails
// (no answer within the request time limit, a dropped connection, an answer that is not
// a job, a body over the cap), a job without an image or with one that is not base64.
// Transport failures are the request helper's (serverapi/request.h); the others are
// AppErrors with the codes the other model-server clients use.
//
// A client is immutable and safe to use from several threads at once; the progress
// callback runs on the calling thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "imageapi/client.h"
#include "imageapi/picture.h"
#include "serverapi/request.h"

namespace brishka::imageapi {

struct SdCppOptions {
  std::chrono::milliseconds timeout = 300s;  // one picture, the wait in the queue included
  std::chrono::milliseconds poll_interval = 500ms;
  std::chrono::milliseconds request_timeout = 10s;  // the submission, each look, the cancel
  std::size_t image_body_cap = kImageBodyCap;       // a look at a finished job
};

class SdCppClient {
 public:
  // `url` as the user typed it (see ImageServerBase); `key` is sent as a bearer token
  // when not empty. A time limit of zero or less becomes 300 s. `app` is the
  // application's Context, used for the cancel requests sent after a job's own Context
  // has ended.
  SdCppClient(core::Context app, std::string_view url, std::string key, SdCppOptions options = {});

  // Generates one picture; see above. `on_progress` may be empty.
  Result<Picture> GenerateImage(const PictureRequest& request, const core::Context& ctx,
                                const ProgressCallback& on_progress) const;

  // The model the server reports as loaded (GET /sdcpp/v1/capabilities), with the
  // "openai/" prefix: a list of one.
  Result<std::vector<std::string>> ListModels(const core::Context& ctx) const;

  const std::string& baseURL() const { return server_.base_url; }

 private:
  // Asks the server to cancel job `id`; says how that went, for the error text.
  std::string CancelOnServer(const std::string& id) const;

  core::Context app_;
  serverapi::Server server_;
  SdCppOptions options_;
};

// The loaded model's name in a capabilities answer ("model": {"name", "stem"}), or
// nullopt when the answer is not one.
std::optional<std::string> LoadedModelName(const nlohmann::json& capabilities);

}  // namespace brishka::imageapi
