#include "app/lifecycle_commands.h"

#include <spdlog/spdlog.h>

#include "app/records.h"
#include "config/config.h"
#include "core/event_names.h"
#include "queue/manager.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::app {

LifecycleCommands::~LifecycleCommands() {
  core::MutexLock lock(threads_mu_);
  background_.clear();
}

void LifecycleCommands::Start(queue::Manager* queue, shell::Runtime& runtime, core::Context ctx) {
  queue_ = queue;
  runtime_ = &runtime;
  ctx_ = ctx;
}

std::string LifecycleCommands::GetVersion() const { return version_.empty() ? "dev" : version_; }

void LifecycleCommands::LogInfo(const std::string& message) { spdlog::info("{}", message); }

void LifecycleCommands::LogError(const std::string& message) { spdlog::error("{}", message); }

std::string LifecycleCommands::Greet(const std::string& name) {
  return "Hello " + name + ", It's show time!";
}

void LifecycleCommands::CloseResponse(const std::string& id, bool keep) {
  spdlog::info("CloseResponse received: id={}, keep={}", id, keep ? "true" : "false");
  if (runtime_) runtime_->Emit(core::events::kCloseResponse, {{"id", id}, {"keep", keep}});
  // Keep: the outstanding jobs go to the saved queue for the next start. Either way
  // they are then cancelled, so the re-check below finds nothing outstanding.
  if (queue_) {
    auto kept = keep ? queue_->SaveOutstanding() : queue_->ClearSaved();
    if (!kept)
      spdlog::error("Failed to {} the saved queue: {}", keep ? "save" : "clear",
                    kept.error().Text());
    queue_->CancelOutstanding();
  }
  // Ask to quit a second later; quitting consults beforeClose again, so the
  // application only ends once nothing is outstanding.
  core::MutexLock lock(threads_mu_);
  background_.emplace_back([ctx = ctx_, runtime = runtime_] {
    if (ctx.WaitFor(std::chrono::seconds(1))) return;  // the application is ending anyway
    if (runtime) runtime->Quit();
  });
}

void LifecycleCommands::Bind(shell::Registry& r) {
  r.AddInstant("GetVersion", [this] { return GetVersion(); });
  r.Add("LogInfo", [this](const std::string& m) { LogInfo(m); });
  r.Add("LogError", [this](const std::string& m) { LogError(m); });
  r.Add("CloseResponse", [this](const std::string& id, bool keep) { CloseResponse(id, keep); });
  r.Add("Greet", [this](const std::string& name) { return Greet(name); });
  r.Add("GetDummyConfig", [] { return config::Config{}; });
  r.Add("GetDummyOllamaStatus", [] { return OllamaStatus{}; });
}

}  // namespace brishka::app
