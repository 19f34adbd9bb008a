// Context: a cancellation token with an optional deadline and a parent.
//
// The application context ends at shut-down; every job, request and background task
// derives its own from it. Ending a context ends all contexts derived from it. A
// Context is a cheap shared handle: copies refer to the same token, and every method
// is safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace brishka::core {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends on its own (it can still be cancelled).
  static Context Background();
  // A child that ends when Cancel() is called or the parent ends.
  static Context WithCancel(const Context& parent);
  // A child that also ends at `deadline` (or the parent's, when that is earlier).
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Ends this context and its children with Error::Canceled(). Idempotent.
  void Cancel() const;
  bool Done() const;
  // Why the context ended: Error::Canceled() or Error::DeadlineExceeded(); nullopt while
  // it runs.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Blocks until the context ends or `timeout` passes; true when it ended.
  bool WaitFor(Clock::duration timeout) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace brishka::core
