#include "shell/event_bus.h"

#include <algorithm>

#include "core/json.h"

namespace brishka::shell {

std::optional<std::string> EventBus::Subscription::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, timeout, [&] { return ended || !queue.empty(); })) return std::nullopt;
  if (queue.empty()) return std::string();
  std::string msg = std::move(queue.front());
  queue.pop_front();
  return msg;
}

std::shared_ptr<EventBus::Subscription> EventBus::Subscribe() {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  if (closed_) sub->ended = true;
  else subs_.push_back(sub);
  return sub;
}

void EventBus::Unsubscribe(const std::shared_ptr<Subscription>& sub) {
  std::lock_guard lock(mu_);
  std::erase(subs_, sub);
}

void EventBus::Emit(const std::string& name, const nlohmann::json& data) {
  // Event names are ours and never hold line breaks; the payload is one line of JSON.
  std::string msg = "event: " + name + "\ndata: " + core::Dump(data) + "\n\n";
  std::vector<std::shared_ptr<Subscription>> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto& sub : subs_) {
      std::lock_guard sub_lock(sub->mu);
      if (sub->queue.size() >= kQueueLimit) {
        sub->ended = true;
        sub->queue.clear();
        dropped.push_back(sub);
      } else {
        sub->queue.push_back(msg);
      }
      sub->cv.notify_one();
    }
    for (auto& sub : dropped) std::erase(subs_, sub);
  }
}

void EventBus::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& sub : subs_) {
    std::lock_guard sub_lock(sub->mu);
    sub->ended = true;
    sub->cv.notify_all();
  }
  subs_.clear();
}

std::size_t EventBus::SubscriberCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

}  // namespace brishka::shell
