// The events the backend sends to the page, each named once here. The page keeps the
// same list (frontend/src/api/events.ts, BACKEND_EVENTS); a test holds the two together,
// so an event added on one side only fails the build's tests instead of going unheard.
#pragma once

#include <array>
#include <string_view>

namespace brishka::core::events {

inline constexpr char kQueueUpdate[] = "queue_update";
inline constexpr char kQueueProgress[] = "queue:progress";
inline constexpr char kGenerationComplete[] = "generation_complete";
inline constexpr char kGenerationFailed[] = "generation_failed";
inline constexpr char kAnalysisComplete[] = "analysis_complete";
inline constexpr char kToast[] = "toast";
inline constexpr char kBrandAnchorsUpdated[] = "brand_anchors_updated";
inline constexpr char kFoldersUpdated[] = "folders_updated";
inline constexpr char kUpscaleUpdate[] = "upscale:update";
inline constexpr char kUpscaleComplete[] = "upscale:complete";
inline constexpr char kUpscaleError[] = "upscale:error";
inline constexpr char kImageStoreProgress[] = "image-store:progress";
inline constexpr char kModelPullProgress[] = "model-pull-progress";
inline constexpr char kBeforeClose[] = "app:before-close";
inline constexpr char kCloseResponse[] = "app:close-response";
inline constexpr char kLibraryImportProgress[] = "library-import:progress";

inline constexpr std::array<std::string_view, 16> kAll = {
    kQueueUpdate,       kGenerationComplete, kGenerationFailed,   kAnalysisComplete,
    kToast,             kBrandAnchorsUpdated, kFoldersUpdated,    kUpscaleUpdate,
    kUpscaleComplete,   kUpscaleError,       kImageStoreProgress, kModelPullProgress,
    kBeforeClose,       kCloseResponse,      kQueueProgress,
    kLibraryImportProgress,
};

}  // namespace brishka::core::events
