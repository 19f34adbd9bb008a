// A gate that holds work back while the application starts: open unless closed, and
// Wait() returns at once when open. Safe from any thread; Wait blocks, so it is called
// on workers only, never on an I/O thread.
#pragma once

#include "core/mutex.h"

namespace brishka::shell::bridge {

class ReadyGate {
 public:
  void Close() EXCLUDES(mu_);
  void Open() EXCLUDES(mu_);
  bool IsOpen() const EXCLUDES(mu_);
  void Wait() EXCLUDES(mu_);

 private:
  mutable core::Mutex mu_;
  core::CondVar cv_;
  bool open_ GUARDED_BY(mu_) = true;
};

}  // namespace brishka::shell::bridge
