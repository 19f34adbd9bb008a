/*
 * Reports, chooses and moves the folder that holds the images. MoveImageStore claims the move,
 * makes its checks, holds the writers, moves the files, and only then switches the configuration
 * and the live folder and saves. That order matters: until the files have moved, a refusal or
 * failure leaves the configured folder as it was. Progress goes to the page as events while the
 * move runs.
 */
#include "app/image_store_commands.h"

#include <spdlog/spdlog.h>

#include "app/settings.h"
#include "apperrors/app_error.h"
#include "config/config.h"
#include "config/image_folder.h"
#include "core/event_names.h"
#include "core/strings.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::app {
namespace {

// Returns a std::unexpected, which converts to a Result of any value type, and puts the command's
// name in the error.
std::unexpected<Error> Refuse(apperrors::ErrorCode code, const std::string& message) {
  return Fail(apperrors::New(code, message, "", "MoveImageStore"));
}

constexpr const char* kNotStarted = "image folder not started";

}  // namespace

void ImageStoreCommands::Start(std::shared_ptr<config::ImageFolder> imageFolder,
                               Settings& settings, shell::Runtime& runtime,
                               std::function<int()> outstandingJobs,
                               std::function<bool()> upscaling) {
  imageFolder_ = std::move(imageFolder);
  settings_ = &settings;
  runtime_ = &runtime;
  // Kept as functions and called on each move, so the answers describe that moment and not
  // start-up.
  outstandingJobs_ = std::move(outstandingJobs);
  upscaling_ = std::move(upscaling);
}

void ImageStoreCommands::SetImageStoreMoveHooksForTesting(imagestore::MoveHooks hooks) {
  moveHooks_ = std::move(hooks);
}

Result<imagestore::ImageStoreInfo> ImageStoreCommands::GetImageStoreInfo() {
  if (!imageFolder_) return Fail(kNotStarted);
  return imagestore::Info(imageFolder_->Path(), config::DefaultImageDir());
}

Result<std::string> ImageStoreCommands::SelectImageStoreDirectory() {
  if (!runtime_) return Fail("no window to show the folder chooser in");
  // The shell's folder chooser always offers to create a folder.
  return runtime_->DirectoryDialog({.title = "Select image folder"});
}

Result<imagestore::ImageStoreInfo> ImageStoreCommands::MoveImageStore(const std::string& targetIn) {
  const std::string trimmed = core::TrimSpace(targetIn);
  if (trimmed.empty()) return Refuse(apperrors::ErrorCode::kValidation, "no target folder given");
  if (!imageFolder_) return Fail(kNotStarted);
  // The claim lives in this local until the function returns, so it spans the checks, the move and
  // the save. It is taken before the job and upscale checks, and a second call meanwhile is
  // refused.
  auto move = imageFolder_->TryStartMove();
  if (!move)
    return Refuse(apperrors::ErrorCode::kValidation, "a move of the image folder is already running");

  if (outstandingJobs_() > 0)
    return Refuse(apperrors::ErrorCode::kValidation,
                  "jobs are still in the queue; wait until they are finished before moving the "
                  "image folder");
  if (upscaling_())
    return Refuse(apperrors::ErrorCode::kValidation,
                  "an upscale is running; wait until it is finished before moving the image "
                  "folder");

  const std::string current = imageFolder_->Path();
  const std::string target = imagestore::Normalize(trimmed);
  // Validates the normalized path, the same text that is later moved to and stored.
  if (auto valid = imagestore::Validate(current, target); !valid)
    return Refuse(apperrors::ErrorCode::kValidation, valid.error().Text());

  // Comes after the last check, so a refused request does not hold up writers, and before the
  // first file is touched.
  move->HoldWriters();
  spdlog::info("Moving image folder {} -> {}", current, target);
  shell::Runtime* runtime = runtime_;
  // The result has two levels. An outer error means the move failed and the old folder stays in
  // use; a success may still carry an inner error, which is reported at the end.
  auto moved = imagestore::Move(
      current, target,
      [runtime](std::int64_t doneBytes, std::int64_t totalBytes, int doneFiles, int totalFiles) {
        if (runtime)
          runtime->Emit(core::events::kImageStoreProgress, imagestore::ImageStoreMoveProgress{
                                                    doneBytes, totalBytes, doneFiles, totalFiles});
      },
      moveHooks_);
  if (!moved) {
    spdlog::error("Moving image folder failed: {}", moved.error().Text());
    return Refuse(apperrors::ErrorCode::kInternal,
                  "moving the image folder failed, nothing was changed: " + moved.error().Text());
  }

  const std::string stored = imagestore::SettingFor(target, config::DefaultImageDir());
  // The configuration and the live folder both get `stored`, so they name the same place.
  settings_->Update([&](config::Config& next) { next.ImageDir = stored; },
                    [&](const config::Config&, const config::Config&) {
                      imageFolder_->Set(stored);
                    });
  // Files and live folder have already switched by now and are not switched back, so the message
  // says that the images were moved.
  if (auto saved = settings_->Save(); !saved)
    return Refuse(apperrors::ErrorCode::kInternal,
                  "images were moved to " + target +
                      ", but the setting could not be saved: " + saved.error().Text());
  spdlog::info("Image folder is now {}", imageFolder_->Path());
  auto info = GetImageStoreInfo();
  // An empty inner value is the plain success. Otherwise the move is done and saved, yet the
  // caller gets an error with the leftover's text, so an error from this command does not prove
  // that the folder is unchanged.
  if (!*moved) return info;
  const std::string leftover = (*moved)->Text();
  spdlog::warn("{}", leftover);
  return Refuse(apperrors::ErrorCode::kInternal, leftover);
}

void ImageStoreCommands::Bind(shell::Registry& r) {
  r.Add("GetImageStoreInfo", [this] { return GetImageStoreInfo(); });
  r.Add("SelectImageStoreDirectory", [this] { return SelectImageStoreDirectory(); });
  r.Add("MoveImageStore", [this](const std::string& target) { return MoveImageStore(target); });
}

}  // namespace brishka::app
