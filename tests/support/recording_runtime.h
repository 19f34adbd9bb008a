// A shell::Runtime for tests: records emitted events and quit requests, and answers
// dialogs as headless mode does.
#pragma once

#include <atomic>
#include <mutex>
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
  }
  void Quit() override { ++quits_; }
  Result<std::string> SaveFileDialog(const shell::DialogOptions&) override { return NoDialog(); }
  Result<std::string> OpenFileDialog(const shell::DialogOptions&) override { return NoDialog(); }
  Result<std::string> DirectoryDialog(const shell::DialogOptions&) override { return NoDialog(); }

  std::vector<std::pair<std::string, nlohmann::json>> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<nlohmann::json> Payloads(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& [n, d] : Events())
      if (n == name) out.push_back(d);
    return out;
  }
  int Quits() const { return quits_; }

 private:
  static Result<std::string> NoDialog() {
    return Fail("native file dialogs are not available in headless mode");
  }
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::atomic<int> quits_{0};
};

}  // namespace brishka::testing
