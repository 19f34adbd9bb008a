// How long the calling thread has been blocked since the timer started: asleep,
// waiting for the disk, a lock or another thread, as opposed to running or waiting for
// a processor. Read from the scheduler's own accounting (/proc/thread-self/schedstat),
// so time lost to other work on a busy machine does not count as waiting for the disk.
// A timer belongs to the thread that started it.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>

namespace brishka::bench {

class BlockedTimer {
 public:
  BlockedTimer() : start_(Read()) {}

  double Ms() const {
    const Sample now = Read();
    const std::int64_t blocked = (now.wall - start_.wall) - (now.running - start_.running) - (now.queued - start_.queued);
    return static_cast<double>(blocked > 0 ? blocked : 0) / 1e6;
  }

 private:
  struct Sample {
    std::int64_t wall = 0, running = 0, queued = 0;  // nanoseconds
  };
  static Sample Read() {
    Sample s;
    std::ifstream("/proc/thread-self/schedstat") >> s.running >> s.queued;
    s.wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
    return s;
  }
  Sample start_;
};

}  // namespace brishka::bench
