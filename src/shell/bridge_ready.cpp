/*
 * Guards one flag with a mutex and parks callers of Wait until Open wakes them all; Wait rechecks
 * the flag after each wake-up.
 */
#include "shell/bridge_ready.h"

namespace brishka::shell::bridge {

void ReadyGate::Close() {
  core::MutexLock lock(mu_);
  open_ = false;
}

void ReadyGate::Open() {
  core::MutexLock lock(mu_);
  open_ = true;
  cv_.NotifyAll();
}

bool ReadyGate::IsOpen() const {
  core::MutexLock lock(mu_);
  return open_;
}

void ReadyGate::Wait() {
  core::MutexLock lock(mu_);
  while (!open_) cv_.Wait(mu_);
}

}  // namespace brishka::shell::bridge
