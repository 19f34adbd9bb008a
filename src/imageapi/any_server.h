// imageapi::AnyServer: the configured image server, whichever API it speaks: the
// OpenAI-compatible one (Client), stable-diffusion.cpp's native one (SdCppClient) or the
// WebUI-style one (WebUIClient). The kind is given, or found out by asking the server
// (DetectImageServerKind) the first time it is needed; a detection that fails is tried again
// at the next use, one that succeeds holds for this object's life (a changed address or
// key makes a new one).
//
// What each kind gets of a picture request: all of it for stable-diffusion.cpp and the
// WebUI-style servers; the OpenAI-style API no negative prompt and no progress (it has
// neither), steps and seed when above 0. Model lists: the kind's own (the loaded model
// of stable-diffusion.cpp, the checkpoints of a WebUI-style server, /v1/models).
//
// Thread-safe. No lock is held during a request: uses that race before the kind is known
// may each detect it (they find the same).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "imageapi/client.h"
#include "imageapi/detect.h"
#include "imageapi/picture.h"
#include "imageapi/sdcpp_client.h"
#include "imageapi/webui_client.h"

namespace brishka::imageapi {

// "openai", "sdcpp" or "webui"; nullopt for "auto" and any other text.
std::optional<ImageServerKind> ChosenKind(std::string_view setting);

class AnyServer {
 public:
  // `app` is the application's Context (requests of a job carry the job's own); `kind`
  // nullopt detects it. `timeout` limits one picture (zero or less: 300 s).
  AnyServer(core::Context app, std::string url, std::string key,
            std::optional<ImageServerKind> kind, std::chrono::milliseconds timeout);

  // The kind, detecting it when it is not known yet.
  Result<ImageServerKind> Kind(const core::Context& ctx) const EXCLUDES(mu_);
  Result<Picture> GenerateImage(const PictureRequest& request, const core::Context& ctx,
                                const ProgressCallback& on_progress) const;
  Result<std::vector<std::string>> ListModels(const core::Context& ctx) const;

 private:
  const std::string url_, key_;
  const std::shared_ptr<const Client> openai_;
  const SdCppClient sdcpp_;
  const WebUIClient webui_;
  mutable core::Mutex mu_;
  mutable std::optional<ImageServerKind> kind_ GUARDED_BY(mu_);
};

}  // namespace brishka::imageapi
