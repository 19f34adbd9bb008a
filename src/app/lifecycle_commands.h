// LifecycleCommands: the version, log lines from the page, the page's answer to a
// held-back close, and the records the page's types are made from.
//
// App makes it with the version and hands it its components at start-up; before then
// CloseResponse only echoes the answer. The commands may run on any thread,
// concurrently; the delayed quits are kept under a lock of their own.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/mutex.h"

namespace brishka::queue {
class Manager;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

class LifecycleCommands {
 public:
  explicit LifecycleCommands(std::string version) : version_(std::move(version)) {}
  // Joins the delayed quits; each waits at most on the ended application context.
  ~LifecycleCommands();
  LifecycleCommands(const LifecycleCommands&) = delete;
  LifecycleCommands& operator=(const LifecycleCommands&) = delete;

  // Called once by App::startup, before any command runs. `queue` may be null (no
  // queue); it and `runtime` outlive this object's commands.
  void Start(queue::Manager* queue, shell::Runtime& runtime, core::Context ctx);
  void Bind(shell::Registry& r);

  // "dev" when built without a version.
  std::string GetVersion() const;
  void LogInfo(const std::string& message);
  void LogError(const std::string& message);
  // The page's answer to a held-back close: keeps or drops the outstanding jobs,
  // cancels them and asks to quit a second later.
  void CloseResponse(const std::string& id, bool keep);
  std::string Greet(const std::string& name);

 private:
  const std::string version_;
  // Set by Start, never replaced: read without a lock.
  queue::Manager* queue_ = nullptr;
  shell::Runtime* runtime_ = nullptr;
  core::Context ctx_ = core::Context::Background();

  core::Mutex threads_mu_;
  // Delayed quits: each ends within a second (or when the application context ends),
  // and a page answers a held-back close only a few times, so they are simply kept
  // until this object goes and joins them.
  std::vector<std::jthread> background_ GUARDED_BY(threads_mu_);
};

}  // namespace brishka::app
