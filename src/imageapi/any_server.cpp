/*
 * Forwards picture and model-list requests to one of three clients, all built up front from the
 * same address, key and time limit. Each request first asks Kind, which returns the stored kind or
 * detects and stores it, and a switch then picks the client. After construction only kind_
 * changes, under mu_.
 */
#include "imageapi/any_server.h"

#include <spdlog/spdlog.h>

#include "core/try.h"

namespace brishka::imageapi {

std::optional<ImageServerKind> ChosenKind(std::string_view setting) {
  return core::ParseEnum<ImageServerKind>(setting);
}

// Members are initialised in declaration order, so url_ and key_ are already filled when the
// clients copy from them; the moved-from parameters must not be used there.
AnyServer::AnyServer(core::Context app, std::string url, std::string key,
                     std::optional<ImageServerKind> kind, std::chrono::milliseconds timeout)
    : url_(std::move(url)),
      key_(std::move(key)),
      openai_(NewClient(app, url_, key_, timeout)),
      sdcpp_(app, url_, key_, {.timeout = timeout}),
      webui_(app, url_, key_, {.timeout = timeout}),
      kind_(kind) {}

Result<ImageServerKind> AnyServer::Kind(const core::Context& ctx) const {
  {
    core::MutexLock lock(mu_);
    if (kind_) return *kind_;
  }
  // The lock is released by now, and a failed detection returns here before kind_ is written.
  BRK_TRY_ASSIGN(auto found, DetectImageServerKind(ctx, url_, key_));
  spdlog::info("Image server at {} speaks the {} API", url_, core::EnumName(found));
  core::MutexLock lock(mu_);
  kind_ = found;
  return found;
}

Result<Picture> AnyServer::GenerateImage(const PictureRequest& request, const core::Context& ctx,
                                         const ProgressCallback& on_progress) const {
  BRK_TRY_ASSIGN(auto kind, Kind(ctx));
  switch (kind) {
    case ImageServerKind::kSdCpp: return sdcpp_.GenerateImage(request, ctx, on_progress);
    case ImageServerKind::kWebUI: return webui_.GenerateImage(request, ctx, on_progress);
    case ImageServerKind::kOpenAI: break;
  }
  BRK_TRY_ASSIGN(auto made, openai_->WithContext(ctx).GenerateImage(
                                request.prompt, request.model, request.width, request.height,
                                request.steps, request.seed));
  // With seed 42 the client reports 42; with -1 it reports 0, so the picture keeps the requested
  // -1.
  return Picture{std::move(made.first), made.second > 0 ? made.second : request.seed};
}

Result<std::vector<std::string>> AnyServer::ListModels(const core::Context& ctx) const {
  BRK_TRY_ASSIGN(auto kind, Kind(ctx));
  switch (kind) {
    case ImageServerKind::kSdCpp: return sdcpp_.ListModels(ctx);
    case ImageServerKind::kWebUI: return webui_.ListModels(ctx);
    case ImageServerKind::kOpenAI: break;
  }
  return openai_->WithContext(ctx).ListModels();
}

}  // namespace brishka::imageapi
