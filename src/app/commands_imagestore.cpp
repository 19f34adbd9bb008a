// The image folder: where it is, choosing a new place, and moving every image there.
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "apperrors/app_error.h"
#include "core/strings.h"
#include "core/event_names.h"
#include "core/try.h"

namespace brishka::app {
namespace {

// Gives the failures of MoveImageStore one form. kValidation marks a request turned down before
// any file was touched, kInternal trouble from the move onwards.
std::unexpected<Error> Refuse(apperrors::ErrorCode code, const std::string& message) {
  return Fail(apperrors::New(code, message, "", "MoveImageStore"));
}

}  // namespace

// The hooks are handed to imagestore::Move, so they must be set before MoveImageStore is called.
void App::SetImageStoreMoveHooksForTesting(imagestore::MoveHooks hooks) {
  moveHooks_ = std::move(hooks);
}

// Scans the folder on each call, so the counts are current and a failed scan fails the whole
// answer. Both paths are normalized before they are compared.
Result<imagestore::ImageStoreInfo> App::GetImageStoreInfo() {
  const std::string dir = imageFolder_->Path();
  BRK_TRY_ASSIGN(auto counts, imagestore::Scan(dir));
  const std::string def = config::DefaultImageDir();
  return imagestore::ImageStoreInfo{dir, def,
                                    imagestore::Normalize(dir) == imagestore::Normalize(def),
                                    counts.files, counts.bytes};
}

Result<std::string> App::SelectImageStoreDirectory() {
  if (!runtime_) return Fail("no window to show the folder chooser in");
  // The shell's folder chooser always offers to create a folder.
  return runtime_->DirectoryDialog({.title = "Select image folder"});
}

Result<imagestore::ImageStoreInfo> App::MoveImageStore(const std::string& targetIn) {
  const std::string trimmed = core::TrimSpace(targetIn);
  if (trimmed.empty()) return Refuse(apperrors::ErrorCode::kValidation, "no target folder given");
  // The token stays in `move` until the function returns, so saving the setting and the final scan
  // still belong to the move.
  auto move = imageFolder_->TryStartMove();
  if (!move)
    return Refuse(apperrors::ErrorCode::kValidation, "a move of the image folder is already running");

  std::function<int()> counter;
  {
    // The counter is copied under its lock and called after the lock is released, so whatever it
    // does cannot block on counterMu_.
    core::MutexLock lock(counterMu_);
    counter = outstandingJobs_;
  }
  if (counter && counter() > 0)
    return Refuse(apperrors::ErrorCode::kValidation,
                  "jobs are still in the queue; wait until they are finished before moving the "
                  "image folder");
  if (upscale_.GetActiveUpscaleJob())
    return Refuse(apperrors::ErrorCode::kValidation,
                  "an upscale is running; wait until it is finished before moving the image "
                  "folder");

  const std::string current = imageFolder_->Path();
  const std::string target = imagestore::Normalize(trimmed);
  if (auto valid = imagestore::Validate(current, target); !valid)
    return Refuse(apperrors::ErrorCode::kValidation, valid.error().Text());

  // Writers are held only after the last check, so a refused request never stops them.
  move->HoldWriters();
  spdlog::info("Moving image folder {} -> {}", current, target);
  shell::Runtime* runtime = runtime_;
  auto moved = imagestore::Move(
      current, target,
      [runtime](std::int64_t doneBytes, std::int64_t totalBytes, int doneFiles, int totalFiles) {
        if (runtime)
          runtime->Emit(core::events::kImageStoreProgress, imagestore::ImageStoreMoveProgress{
                                                    doneBytes, totalBytes, doneFiles, totalFiles});
      },
      moveHooks_);
  // The configuration has not been touched yet, so the old folder stays in use.
  if (!moved) {
    spdlog::error("Moving image folder failed: {}", moved.error().Text());
    return Refuse(apperrors::ErrorCode::kInternal,
                  "moving the image folder failed, nothing was changed: " + moved.error().Text());
  }

  // A store moved back to the default follows the default again.
  const std::string stored =
      target == imagestore::Normalize(config::DefaultImageDir()) ? std::string() : target;
  {
    // The setting and the folder in use change under one lock, so code holding mu_ sees them
    // agree. The configuration is copied, changed and set as a whole.
    core::MutexLock lock(mu_);
    config::Config next = *config_->Get();
    next.ImageDir = stored;
    config_->Set(next);
    imageFolder_->Set(stored);
  }
  // The files have moved by now and the App already uses the new folder, so a failed save is
  // reported without going back.
  if (auto saved = persistConfig(); !saved)
    return Refuse(apperrors::ErrorCode::kInternal,
                  "images were moved to " + target +
                      ", but the setting could not be saved: " + saved.error().Text());
  spdlog::info("Image folder is now {}", imageFolder_->Path());
  auto info = GetImageStoreInfo();
  // The move's result is itself optional: empty means nothing is left to report, a value is
  // trouble that did not stop the move. It is returned as an error although the new folder is in
  // force.
  if (!*moved) return info;
  const std::string leftover = (*moved)->Text();
  spdlog::warn("{}", leftover);
  return Refuse(apperrors::ErrorCode::kInternal, leftover);
}

void App::bindImageStore(shell::Registry& r) {
  r.Add("GetImageStoreInfo", [this] { return GetImageStoreInfo(); });
  r.Add("SelectImageStoreDirectory", [this] { return SelectImageStoreDirectory(); });
  r.Add("MoveImageStore", [this](const std::string& target) { return MoveImageStore(target); });
}

}  // namespace brishka::app
