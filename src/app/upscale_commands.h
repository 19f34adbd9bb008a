// UpscaleCommands: the single background upscale job, reported through "upscale:*"
// events, and probing an upscale service's address.
//
// App makes it empty and hands it its components at start-up; the job holder is made
// on the first upscale after that, and until then UpscaleImage answers "upscale service
// is not ready". The commands may run on any thread, concurrently; `mu_` guards the
// job holder and is never held while a job is cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"

namespace brishka::config {
class Shared;
}
namespace brishka::database {
class Database;
}
namespace brishka::imaging {
class Manager;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell
namespace brishka::upscale {
struct ActiveUpscaleJob;
struct Timing;
struct UpscaleCapabilities;
class Upscaler;
}  // namespace brishka::upscale

namespace brishka::app {

class UpscaleCommands {
 public:
  UpscaleCommands();
  ~UpscaleCommands();
  UpscaleCommands(const UpscaleCommands&) = delete;
  UpscaleCommands& operator=(const UpscaleCommands&) = delete;

  // Called once by App::startup, before any command runs. `db` may be null (no
  // database); `images` and `runtime` outlive this object.
  void Start(std::shared_ptr<config::Shared> config, std::shared_ptr<database::Database> db,
             imaging::Manager& images, shell::Runtime& runtime, core::Context ctx);
  // Cancels a running upscale and waits for it (shutdown).
  void Stop();
  void Bind(shell::Registry& r);

  Result<> UpscaleImage(std::int64_t imageID, int scale);
  std::optional<upscale::ActiveUpscaleJob> GetActiveUpscaleJob();
  // Whether an upscale job runs now.
  bool Upscaling();
  upscale::UpscaleCapabilities GetUpscaleCapabilities();
  // Never fails: a failure is an answer with "status":"error".
  nlohmann::json CheckUpscaleServer(const std::string& url);
  // Replaces the upscale job's time limits (tests); call before the first upscale.
  void SetUpscaleTimingForTesting(upscale::Timing timing);

 private:
  // The job holder, made on first use; null before start-up.
  upscale::Upscaler* upscaler();

  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<config::Shared> config_;
  std::shared_ptr<database::Database> db_;
  imaging::Manager* images_ = nullptr;
  shell::Runtime* runtime_ = nullptr;
  core::Context ctx_ = core::Context::Background();

  core::Mutex mu_;
  std::unique_ptr<upscale::Timing> timing_ GUARDED_BY(mu_);
  std::unique_ptr<upscale::Upscaler> upscaler_ GUARDED_BY(mu_);  // made on first use
};

}  // namespace brishka::app
