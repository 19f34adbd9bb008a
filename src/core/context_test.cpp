/*
 * Exercises cancellation, deadlines and waiting through the public Context handles, using short
 * real delays. The time limits are generous so a slow machine does not fail them.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace brishka::core {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelEndsChildrenButNotParent) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  auto grandchild = Context::WithCancel(child);
  EXPECT_FALSE(grandchild.Done());
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(IsCanceled(*grandchild.Err()));
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(root.Err().has_value());
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  auto root = Context::Background();
  root.Cancel();
  // The child is never cancelled itself; it takes over the parent's error while being created.
  EXPECT_TRUE(Context::WithCancel(root).Done());
}

TEST(ContextTest, DeadlineEndsWithDeadlineExceededAndIsInherited) {
  auto root = Context::Background();
  auto timed = Context::WithTimeout(root, 30ms);
  auto child = Context::WithTimeout(timed, 10s);  // the parent's earlier deadline wins
  EXPECT_LE(*child.Deadline(), *timed.Deadline());
  // Nobody cancels here, so the wait must notice the inherited deadline by itself, long before its
  // own 5 s are over.
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(IsDeadlineExceeded(*child.Err()));
  EXPECT_FALSE(root.Done());
}

TEST(ContextTest, WaitForWakesOnCancelFromAnotherThread) {
  auto ctx = Context::WithCancel(Context::Background());
  // The lambda holds its own copy of the handle, which refers to the same token; the jthread joins
  // when the test ends.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ctx.WaitFor(10s));
  // Far below the 10 s timeout, so passing shows that Cancel woke the waiter.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(Context::Background().WaitFor(1ms));
}

}  // namespace
}  // namespace brishka::core
