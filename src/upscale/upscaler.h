// Upscaler: the single active upscale job of the application — starts it on a thread
// of its own, reports it to the page through events and records the new image row.
//
// Events: "upscale:update" with the job record at the start and on every progress
// report, "upscale:complete" {"id","history_id","path"} or "upscale:error" {"id","error"},
// and finally "upscale:update" with null, whatever the outcome.
//
// Threads: every method may be called from any thread. `mu_` guards the active job; the
// progress callback updates it and emits while holding it (emitting never blocks). The
// destructor cancels a running job and waits for its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "core/context.h"
#include "core/mutex.h"
#include "database/database.h"
#include "imaging/manager.h"
#include "upscale/process.h"

namespace brishka::upscale {

// The running upscale, as the page sees it.
struct ActiveUpscaleJob {
  std::int64_t ImageID = 0;  // "image_id"
  std::string Status;        // "status"
  int Progress = 0;          // "progress"
  std::string Error;         // "error", omitted when empty
};
void to_json(nlohmann::json& j, const ActiveUpscaleJob& a);

using EmitFn = std::function<void(const std::string& name, const nlohmann::json& data)>;

class Upscaler {
 public:
  // `db` may be null (the application runs without history); `images` must outlive
  // this object. Jobs run under a child of `ctx`. `timing` gives the request limits and
  // the polling interval; the whole job's limit is the setting "upscale_timeout", read
  // when a job starts.
  Upscaler(std::shared_ptr<config::Shared> config, std::shared_ptr<database::Database> db,
           imaging::Manager& images, EmitFn emit, core::Context ctx, Timing timing = {});
  ~Upscaler();
  Upscaler(const Upscaler&) = delete;
  Upscaler& operator=(const Upscaler&) = delete;

  // Starts the job and returns at once. Fails with "upscale service is disabled" or
  // "an upscale job is already in progress" (emitting nothing then).
  Result<> UpscaleImage(std::int64_t imageID, int scale);
  // A copy of the active job, or none when idle.
  std::optional<ActiveUpscaleJob> GetActiveUpscaleJob();
  // Cancels a running job and waits for its thread to end.
  void Stop();

 private:
  void run(std::int64_t imageID, int scale);
  void finish();

  std::shared_ptr<config::Shared> config_;
  std::shared_ptr<database::Database> db_;
  imaging::Manager& images_;
  EmitFn emit_;
  core::Context ctx_;
  Timing timing_;

  // Taken before mu_ when both are held.
  core::Mutex thread_mu_;
  std::jthread thread_ GUARDED_BY(thread_mu_);  // the last job's thread

  core::Mutex mu_;
  std::optional<ActiveUpscaleJob> active_ GUARDED_BY(mu_);
};

}  // namespace brishka::upscale
