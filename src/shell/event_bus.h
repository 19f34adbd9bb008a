// EventBus: carries named events with one JSON value from the backend to every open
// page (Server-Sent Events).
//
// Emit never waits for a page and never fails: each subscriber has a bounded queue,
// and one that falls behind is dropped (its stream ends; the page reconnects and
// reloads what it shows). An event with no subscriber is dropped. Thread-safe.
//
// A subscriber either blocks in Next(), or, holding no thread, is told through its
// wake callback when the queue stops being empty or the subscription ends, and then
// takes everything queued with TakeAll().
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/mutex.h"

namespace brishka::shell {

class EventBus {
 public:
  static constexpr std::size_t kQueueLimit = 4096;

  class Subscription {
   public:
    // The next event as one SSE message ("event: ...\ndata: ...\n\n"), waiting at most
    // `timeout`. nullopt on timeout; an empty string when the subscription ended
    // (dropped for falling behind, or the bus closed).
    std::optional<std::string> Next(std::chrono::milliseconds timeout);

    // Called, under the subscription's lock, when an event arrives in an empty queue
    // and when the subscription ends. It must only hand the news on (post, notify).
    void SetWake(std::function<void()> wake);
    // Appends every queued message to `out` and empties the queue; true when the
    // subscription has ended.
    bool TakeAll(std::string& out);

   private:
    friend class EventBus;
    void Push(const std::string& msg) REQUIRES(mu);
    void End() REQUIRES(mu);

    core::Mutex mu;  // taken after the bus's mu_ when both are held
    core::CondVar cv;
    std::deque<std::string> queue GUARDED_BY(mu);
    bool ended GUARDED_BY(mu) = false;
    std::function<void()> wake GUARDED_BY(mu);
  };

  std::shared_ptr<Subscription> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscription>& sub);

  // `data` null means an event without payload (sent as the text null).
  void Emit(const std::string& name, const nlohmann::json& data = nullptr);
  // Ends every subscription; later subscriptions end at once.
  void Close();
  std::size_t SubscriberCount() const;

 private:
  mutable core::Mutex mu_;
  std::vector<std::shared_ptr<Subscription>> subs_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace brishka::shell
