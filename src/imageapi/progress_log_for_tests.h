// ProgressLog: the progress reports of a picture, collected for a test thread to wait on
// while the call that makes them runs on another. Tests only.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "imageapi/picture.h"

namespace brishka::imageapi {

class ProgressLog {
 public:
  ProgressCallback Callback() {
    return [this](const PictureProgress& p) {
      std::lock_guard lock(mu_);
      reports_.push_back(p);
      cv_.notify_all();
    };
  }
  // Waits until `p` has been reported; false after 20 s.
  bool WaitFor(const PictureProgress& p) {
    return Wait([&] { return std::ranges::find(reports_, p) != reports_.end(); });
  }
  // Waits until `n` reports have come; false after 20 s.
  bool WaitForReports(std::size_t n) {
    return Wait([&] { return reports_.size() >= n; });
  }
  std::vector<PictureProgress> Reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  template <class Pred>
  bool Wait(Pred done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), done);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PictureProgress> reports_;
};

}  // namespace brishka::imageapi
