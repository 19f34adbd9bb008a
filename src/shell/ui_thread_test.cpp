#include "shell/ui_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brishka::shell {
namespace {

using namespace std::chrono_literals;

// A GLib main loop on a thread of its own, standing in for the window's.
class Loop {
 public:
  explicit Loop(UiThread& ui) : ui_(ui) {
    thread_ = std::jthread([this] {
      ui_.Enter();
      g_main_loop_run(loop_);
      ui_.End();
    });
    while (!g_main_loop_is_running(loop_)) std::this_thread::sleep_for(1ms);
  }
  ~Loop() {
    Quit();
    thread_.join();
    g_main_loop_unref(loop_);
  }
  void Quit() { g_main_loop_quit(loop_); }
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  UiThread& ui_;
  GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
  std::jthread thread_;
};

TEST(UiThreadTest, RunsOnTheLoopThreadAndInlineWhenAlreadyThere) {
  UiThread ui;
  Loop loop(ui);
  std::thread::id ranOn, innerOn;
  ASSERT_TRUE(ui.Run([&] {
    ranOn = std::this_thread::get_id();
    // A call made from the loop's own thread cannot wait for the loop: it runs inline.
    EXPECT_TRUE(ui.Run([&] { innerOn = std::this_thread::get_id(); }));
  }));
  EXPECT_EQ(ranOn, loop.Id());
  EXPECT_EQ(innerOn, loop.Id());
}

TEST(UiThreadTest, FailsOnceTheLoopHasEnded) {
  UiThread ui;
  Loop loop(ui);
  // Keeps the loop busy so the next call is still queued when the loop ends.
  std::jthread blocker([&] {
    ui.Run([&] {
      std::this_thread::sleep_for(200ms);
      loop.Quit();
    });
  });
  std::this_thread::sleep_for(50ms);
  bool ran = false;
  EXPECT_FALSE(ui.Run([&] { ran = true; })) << "queued when the loop ended";
  EXPECT_FALSE(ui.Run([&] { ran = true; })) << "made after the loop ended";
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace brishka::shell
