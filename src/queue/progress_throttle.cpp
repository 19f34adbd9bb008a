/*
 * Post and the thread in run share the slots under one mutex. Post either sends at once or parks
 * the payload in its key's slot, and run sends parked payloads when they fall due. Both stamp
 * last_sent, so the spacing holds whichever thread sends.
 */
#include "queue/progress_throttle.h"

#include <algorithm>

namespace brishka::queue {

ProgressThrottle::ProgressThrottle(std::chrono::milliseconds interval, Send send)
    : interval_(interval), send_(std::move(send)), thread_([this] { run(); }) {}

ProgressThrottle::~ProgressThrottle() {
  {
    core::MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  // The lock is released by now, because run needs it to see stopping_ and return.
  thread_ = {};  // joins
}

void ProgressThrottle::Post(const std::string& key, nlohmann::json payload) {
  core::MutexLock lock(mu_);
  Slot& slot = slots_[key];
  const auto now = Clock::now();
  if (!slot.held && now - slot.last_sent >= interval_) {
    slot.last_sent = now;
    send_(payload);
    return;
  }
  const bool was_held = slot.held.has_value();
  slot.held = std::move(payload);
  // Replacing a held report leaves its due time unchanged, so only the first one wakes the thread.
  if (!was_held) wake_.NotifyAll();
}

void ProgressThrottle::Forget(const std::string& key) {
  core::MutexLock lock(mu_);
  slots_.erase(key);
}

void ProgressThrottle::run() {
  core::MutexLock lock(mu_);
  while (!stopping_) {
    // The earliest time a held report may go.
    std::optional<Clock::time_point> due;
    const auto now = Clock::now();
    for (auto& [key, slot] : slots_) {
      if (!slot.held) continue;
      const auto at = slot.last_sent + interval_;
      if (at <= now) {
        slot.last_sent = now;
        send_(*slot.held);
        slot.held.reset();
      } else {
        due = due ? std::min(*due, at) : at;
      }
    }
    if (due) wake_.WaitUntil(mu_, *due);
    else wake_.Wait(mu_);
  }
}

}  // namespace brishka::queue
