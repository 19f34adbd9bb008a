// imageapi::WebUIClient: a WebUI-style server through its /sdapi/v1 API (the classic web
// UI started with --api, its Forge fork, SD.Next, and stable-diffusion.cpp's sd-server).
//
// A picture is one txt2img request carrying the prompt, negative prompt, size, steps and
// seed, and the model chosen for this request alone (override_settings.sd_model_checkpoint,
// restored afterwards). While it runs, the server's progress (GET /sdapi/v1/progress) is
// looked at every progress interval (500 ms by default) and each new step count reported;
// a server without that route (404) is not asked again, and the picture then comes
// without progress. The seed returned is the one the server reports in the answer's info
// ("seed", else the first of "all_seeds"), else the one sent.
//
// Cancelling (the job's Context ends): the txt2img request is abandoned at once, the
// server is told to stop through POST /sdapi/v1/interrupt, and the call returns an error
// that IsCanceled() recognises; whatever the server answers afterwards (often the picture
// made so far) is never read. These servers stop whatever they are generating, so the
// interrupt is only sent while this client's own request is still open.
//
// Failures, each with its own text: the server's error answer (422 with the fields it
// refused, 500 with its exception, 404 when its API is off), an answer without an image
// or with one that is not base64, and the request helper's transport failures (no answer
// within the time limit, a dropped connection, a body over the cap).
//
// A client is immutable and safe to use from several threads at once. The progress
// callback runs on a thread of the call's own, never after GenerateImage has returned.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "imageapi/client.h"
#include "imageapi/picture.h"
#include "serverapi/request.h"

namespace brishka::imageapi {

struct WebUIOptions {
  std::chrono::milliseconds timeout = 300s;  // the txt2img request
  std::chrono::milliseconds progress_interval = 500ms;
  std::chrono::milliseconds request_timeout = 10s;  // each progress look, the interrupt
  std::size_t image_body_cap = kImageBodyCap;       // the txt2img answer
};

class WebUIClient {
 public:
  // `url` as the user typed it (see ImageServerBase); `key` is sent as a bearer token
  // when not empty. A time limit of zero or less becomes 300 s. `app` is the
  // application's Context, used for the interrupt sent after a job's own Context has
  // ended.
  WebUIClient(core::Context app, std::string_view url, std::string key, WebUIOptions options = {});

  // Generates one picture; see above. `on_progress` may be empty (no progress is asked).
  Result<Picture> GenerateImage(const PictureRequest& request, const core::Context& ctx,
                                const ProgressCallback& on_progress) const;

  // The server's checkpoints (GET /sdapi/v1/sd-models) by title, with the "openai/"
  // prefix, in the server's order.
  Result<std::vector<std::string>> ListModels(const core::Context& ctx) const;

  const std::string& baseURL() const { return server_.base_url; }

 private:
  void WatchProgress(const core::Context& watch, const ProgressCallback& on_progress) const;
  std::string Interrupt() const;

  core::Context app_;
  serverapi::Server server_;
  WebUIOptions options_;
};

// The titles in an /sdapi/v1/sd-models answer (a list of {"title", "model_name", ...}), or
// nullopt when the answer is not such a list.
std::optional<std::vector<std::string>> CheckpointTitles(const nlohmann::json& sd_models);

}  // namespace brishka::imageapi
