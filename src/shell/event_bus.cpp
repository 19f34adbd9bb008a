/*
 * Formats an event once as an SSE message and copies it into each current subscription's queue,
 * where Next or TakeAll picks it up. The bus's mu_ guards the list, each subscription's mu its own
 * queue. Once ended is set, it stays set.
 */
#include "shell/event_bus.h"

#include <algorithm>

#include "core/json.h"

namespace brishka::shell {

std::optional<std::string> EventBus::Subscription::Next(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a wakeup that finds nothing does not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  core::MutexLock lock(mu);
  while (!ended && queue.empty())
    if (!cv.WaitUntil(mu, deadline) && !ended && queue.empty()) return std::nullopt;
  // An empty queue here means the subscription ended; messages queued before Close are handed out
  // first.
  if (queue.empty()) return std::string();
  std::string msg = std::move(queue.front());
  queue.pop_front();
  return msg;
}

void EventBus::Subscription::SetWake(std::function<void()> fn) {
  core::MutexLock lock(mu);
  wake = std::move(fn);
  // Push calls wake only when the queue was empty, so messages already waiting must be announced
  // here.
  if (wake && (ended || !queue.empty())) wake();
}

bool EventBus::Subscription::TakeAll(std::string& out) {
  core::MutexLock lock(mu);
  for (auto& msg : queue) out += msg;
  queue.clear();
  return ended;
}

void EventBus::Subscription::Push(const std::string& msg) {
  bool was_empty = queue.empty();
  queue.push_back(msg);
  cv.NotifyOne();
  if (was_empty && wake) wake();
}

void EventBus::Subscription::End() {
  ended = true;
  cv.NotifyAll();
  if (wake) wake();
}

std::shared_ptr<EventBus::Subscription> EventBus::Subscribe() {
  auto sub = std::make_shared<Subscription>();
  core::MutexLock lock(mu_);
  if (closed_) {
    core::MutexLock sub_lock(sub->mu);
    sub->ended = true;
  } else {
    subs_.push_back(sub);
  }
  return sub;
}

void EventBus::Unsubscribe(const std::shared_ptr<Subscription>& sub) {
  core::MutexLock lock(mu_);
  std::erase(subs_, sub);
}

void EventBus::Emit(const std::string& name, const nlohmann::json& data) {
  // Event names are ours and never hold line breaks; the payload is one line of JSON.
  std::string msg = "event: " + name + "\ndata: " + core::Dump(data) + "\n\n";
  std::vector<std::shared_ptr<Subscription>> dropped;
  {
    core::MutexLock lock(mu_);
    for (auto& sub : subs_) {
      core::MutexLock sub_lock(sub->mu);
      if (sub->queue.size() >= kQueueLimit) {
        // With 4096 messages waiting, the next one ends the subscription; clearing them lets Next
        // report the end at once.
        sub->queue.clear();
        sub->End();
        dropped.push_back(sub);
      } else {
        sub->Push(msg);
      }
    }
    // Erased after the loop, since erasing inside it would invalidate its iterators.
    for (auto& sub : dropped) std::erase(subs_, sub);
  }
}

void EventBus::Close() {
  core::MutexLock lock(mu_);
  closed_ = true;
  for (auto& sub : subs_) {
    core::MutexLock sub_lock(sub->mu);
    sub->End();
  }
  subs_.clear();
}

std::size_t EventBus::SubscriberCount() const {
  core::MutexLock lock(mu_);
  return subs_.size();
}

}  // namespace brishka::shell
