// ProgressThrottle: passes on a stream of progress reports per key (a job id) at most
// once per interval for each key. A report that comes sooner is held, and a later one
// replaces it, so the newest state always goes out, at most one interval late. The
// sends happen on this object's own thread (or on the caller's, when the key's interval
// has passed already), one at a time, with its lock held: once Forget returns, nothing
// more is sent for that key, so its final state elsewhere (the job's end) cannot be
// overtaken by a held report.
//
// Thread-safe. The destructor stops the thread and drops whatever is held.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "core/mutex.h"
#include "core/thread_annotations.h"

namespace brishka::queue {

class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Send = std::function<void(const nlohmann::json& payload)>;

  // `send` must not call back into this object.
  ProgressThrottle(std::chrono::milliseconds interval, Send send);
  ~ProgressThrottle();
  ProgressThrottle(const ProgressThrottle&) = delete;
  ProgressThrottle& operator=(const ProgressThrottle&) = delete;

  // Sends `payload` now when the key's last send is at least the interval ago, else
  // holds it (replacing what is held) until then.
  void Post(const std::string& key, nlohmann::json payload) EXCLUDES(mu_);
  // Drops what is held for `key` and forgets when it was last sent.
  void Forget(const std::string& key) EXCLUDES(mu_);

 private:
  struct Slot {
    Clock::time_point last_sent;
    std::optional<nlohmann::json> held;
  };
  void run() EXCLUDES(mu_);

  const std::chrono::milliseconds interval_;
  const Send send_;
  core::Mutex mu_;
  core::CondVar wake_;
  std::map<std::string, Slot> slots_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::jthread thread_;  // last: starts once the rest is in place
};

}  // namespace brishka::queue
