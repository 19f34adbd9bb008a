/*
 * Implements the token as a State shared by all copies of a Context, with parents pointing weakly
 * at their children. Cancelling pushes the reason down the tree and wakes waiters. Deadlines have
 * no timer: they take effect when Check, reached through Done, Err or WaitFor, finds the time has
 * passed.
 */
#include "core/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace brishka::core {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;                 // guarded by mu
  std::vector<std::weak_ptr<State>> kids;   // guarded by mu
  std::optional<Clock::time_point> deadline;  // fixed at creation

  // The first reason wins; later calls return early. The children are swapped out under the lock
  // and ended after it is released, so no thread holds a parent's and a child's mutex together.
  void End(const Error& why) {
    std::vector<std::weak_ptr<State>> to_end;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      to_end.swap(kids);
    }
    cv.notify_all();
    for (auto& weak : to_end)
      if (auto kid = weak.lock()) kid->End(why);
  }

  // Ends the context when its deadline has passed; returns whether it has ended.
  bool Check() {
    {
      std::lock_guard lock(mu);
      if (err) return true;
    }
    // Runs with mu released, because End locks it and std::mutex is not recursive.
    if (deadline && Clock::now() >= *deadline) {
      End(Error::DeadlineExceeded());
      return true;
    }
    return false;
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel(const Context& parent) {
  auto kid = std::make_shared<State>();
  kid->deadline = parent.state_->deadline;
  std::optional<Error> parent_err;
  {
    // Reading err and registering the child under one lock leaves no gap: a concurrent End either
    // finds the child in kids or is seen here as parent_err.
    std::lock_guard lock(parent.state_->mu);
    parent_err = parent.state_->err;
    if (!parent_err) {
      // Drop handles of children that are gone so a long-lived parent does not grow.
      std::erase_if(parent.state_->kids, [](auto& w) { return w.expired(); });
      parent.state_->kids.push_back(kid);
    }
  }
  if (parent_err) kid->End(*parent_err);
  return Context(kid);
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context kid = WithCancel(parent);
  // Written without a lock, which works because no handle to the child has been given out yet and
  // End does not read the deadline.
  if (!kid.state_->deadline || deadline < *kid.state_->deadline) kid.state_->deadline = deadline;
  return kid;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Cancel() const { state_->End(Error::Canceled()); }

bool Context::Done() const { return state_->Check(); }

std::optional<Error> Context::Err() const {
  // Records a deadline that has passed, so that err below is filled in.
  state_->Check();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  // Waiting stops at the deadline if that comes first. With 30 ms left and a timeout of 5 s, the
  // wait gives up after about 30 ms and the final Check ends the context and returns true.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    std::unique_lock lock(state_->mu);
    if (state_->cv.wait_until(lock, until, [&] { return state_->err.has_value(); })) return true;
  }
  return state_->Check();
}

}  // namespace brishka::core
