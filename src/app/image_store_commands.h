// ImageStoreCommands: where the image folder is, choosing a new place and moving every
// image there.
//
// App makes it empty and hands it its components at start-up; until then the commands
// answer "image folder not started". A move runs on the calling thread, refuses while
// jobs or an upscale run or another move is under way, and keeps the image writers idle
// meanwhile; progress goes out as "image-store:progress" events. The configuration is
// saved after every lock is let go.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "imagestore/imagestore.h"

namespace brishka::config {
class ImageFolder;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

class Settings;

class ImageStoreCommands {
 public:
  // Called once by App::startup, before any command runs. `outstandingJobs` answers how
  // many jobs are pending, translating or running, `upscaling` whether an upscale runs;
  // `settings` and `runtime` outlive this object's commands.
  void Start(std::shared_ptr<config::ImageFolder> imageFolder, Settings& settings,
             shell::Runtime& runtime, std::function<int()> outstandingJobs,
             std::function<bool()> upscaling);
  void Bind(shell::Registry& r);

  Result<imagestore::ImageStoreInfo> GetImageStoreInfo();
  // The folder chooser; "" when the user cancels.
  Result<std::string> SelectImageStoreDirectory();
  // A store moved back to the default follows the default again.
  Result<imagestore::ImageStoreInfo> MoveImageStore(const std::string& target);
  // Replaces the rename and file copy of a move (tests); call before any move.
  void SetImageStoreMoveHooksForTesting(imagestore::MoveHooks hooks);

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<config::ImageFolder> imageFolder_;
  Settings* settings_ = nullptr;
  shell::Runtime* runtime_ = nullptr;
  std::function<int()> outstandingJobs_;
  std::function<bool()> upscaling_;
  imagestore::MoveHooks moveHooks_;  // set by tests before any move; read without a lock
};

}  // namespace brishka::app
