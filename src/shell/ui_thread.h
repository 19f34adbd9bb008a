// UiThread: runs work on the thread that runs the GLib main loop (the window's thread)
// and waits for it.
//
// A call made on that thread itself runs at once: queuing it there would wait for the
// very loop the caller is blocking. A call made after the loop has ended, or still
// queued when it ends, fails instead of waiting for a loop that will never run again.
#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brishka::shell {

class UiThread {
 public:
  // Called on the loop's thread before the loop starts.
  void Enter() { owner_.store(std::this_thread::get_id()); }
  // Called on the loop's thread once the loop has returned: fails every queued call.
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    for (auto& call : pending_)
      if (!call->claimed.exchange(true)) call->done.set_value(false);
    pending_.clear();
  }

  // Runs `fn` on the loop's thread and waits for it; false when the loop has ended
  // (then `fn` never runs).
  bool Run(std::function<void()> fn) {
    if (std::this_thread::get_id() == owner_.load()) {
      fn();
      return true;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    call->owner = this;
    auto finished = call->done.get_future();
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      pending_.push_back(call);
    }
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, Dispatch, new std::shared_ptr<Call>(call),
                    [](gpointer p) { delete static_cast<std::shared_ptr<Call>*>(p); });
    return finished.get();
  }

 private:
  struct Call {
    std::function<void()> fn;
    std::promise<bool> done;
    std::atomic<bool> claimed{false};  // by the loop (runs it) or by End (fails it)
    UiThread* owner = nullptr;
  };

  static gboolean Dispatch(gpointer data) {
    auto call = *static_cast<std::shared_ptr<Call>*>(data);
    {
      std::lock_guard lock(call->owner->mu_);
      std::erase(call->owner->pending_, call);
    }
    if (call->claimed.exchange(true)) return G_SOURCE_REMOVE;
    call->fn();
    call->done.set_value(true);
    return G_SOURCE_REMOVE;
  }

  std::atomic<std::thread::id> owner_;
  std::mutex mu_;
  bool ended_ = false;                          // guarded by mu_
  std::vector<std::shared_ptr<Call>> pending_;  // guarded by mu_
};

}  // namespace brishka::shell
