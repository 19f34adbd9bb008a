// A shell::Runtime for tests: records emitted events, quit requests and dialog
// requests. Dialogs answer what the test set for their kind ("save", "open", "folder"),
// or fail as in headless mode when nothing was set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/runtime.h"

namespace brishka::testing {

class RecordingRuntime : public shell::Runtime {
 public:
  void Emit(const std::string& name, const nlohmann::json& data) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(name, data);
    cv_.notify_all();
  }
  void Quit() override { ++quits_; }
  Result<std::string> SaveFileDialog(const shell::DialogOptions& o) override { return Dialog("save", o); }
  Result<std::string> OpenFileDialog(const shell::DialogOptions& o) override { return Dialog("open", o); }
  Result<std::string> DirectoryDialog(const shell::DialogOptions& o) override {
    return Dialog("folder", o);
  }

  void SetDialogAnswer(const std::string& kind, std::string answer) {
    std::lock_guard lock(mu_);
    answers_[kind] = std::move(answer);
  }
  std::vector<std::pair<std::string, shell::DialogOptions>> Dialogs() const {
    std::lock_guard lock(mu_);
    return dialogs_;
  }
  shell::DialogOptions LastDialog() const {
    std::lock_guard lock(mu_);
    return dialogs_.empty() ? shell::DialogOptions{} : dialogs_.back().second;
  }

  std::vector<std::pair<std::string, nlohmann::json>> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of one event, in order.
  std::vector<nlohmann::json> Events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& [n, d] : Events())
      if (n == name) out.push_back(d);
    return out;
  }
  int Count(const std::string& name) const { return static_cast<int>(Events(name).size()); }
  int Quits() const { return quits_; }

  // Waits until `done` holds, looking again on every event and every few milliseconds
  // (some conditions, such as a request reaching a fake server, come with no event).
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    while (std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      if (done()) return true;
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    lock.unlock();
    return done();
  }

 private:
  Result<std::string> Dialog(const std::string& kind, const shell::DialogOptions& o) {
    std::lock_guard lock(mu_);
    dialogs_.emplace_back(kind, o);
    if (auto it = answers_.find(kind); it != answers_.end()) return it->second;
    return Fail("native file dialogs are not available in headless mode");
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::pair<std::string, shell::DialogOptions>> dialogs_;
  std::map<std::string, std::string> answers_;
  std::atomic<int> quits_{0};
};

}  // namespace brishka::testing
