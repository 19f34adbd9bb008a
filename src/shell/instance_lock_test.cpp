#include "shell/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/temp_home.h"

namespace brishka::shell {
namespace {

using namespace std::chrono_literals;

// flock locks belong to the open file, so a second open in this process meets the
// first one's lock just as another process would.
TEST(InstanceLockTest, SecondTakerSeesTheHolderUntilItLetsGo) {
  testing::TempHome home;
  auto path = InstanceLockPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.path() / ".brishka" / "brishka.lock");

  auto first = TakeInstanceLock(*path);
  ASSERT_TRUE(first) << first.error().Text();
  auto* lock = std::get_if<InstanceLock>(&*first);
  ASSERT_NE(lock, nullptr);
  lock->Publish("http://127.0.0.1:4321/", true);

  auto second = TakeInstanceLock(*path);
  ASSERT_TRUE(second);
  auto* other = std::get_if<RunningCopy>(&*second);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->pid, getpid());
  EXPECT_EQ(other->address, "http://127.0.0.1:4321/");
  EXPECT_TRUE(other->window);

  first->emplace<RunningCopy>();  // drops the lock
  auto third = TakeInstanceLock(*path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*third));
}

// What a killed copy leaves: the file with its last words, but no lock.
TEST(InstanceLockTest, LeftoverFileWithoutLockDoesNotBlock) {
  testing::TempHome home;
  auto path = InstanceLockPath();
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  std::ofstream(*path) << "pid=999999\naddress=http://127.0.0.1:1/\nwindow=1\n";
  auto taken = TakeInstanceLock(*path);
  ASSERT_TRUE(taken) << taken.error().Text();
  EXPECT_TRUE(std::holds_alternative<InstanceLock>(*taken));
}

// A holder that is still starting has not published its address yet; the second start
// waits for it rather than reporting an empty address.
TEST(InstanceLockTest, WaitsForAStartingHolderToPublish) {
  testing::TempHome home;
  auto path = InstanceLockPath();
  ASSERT_TRUE(path);
  auto first = TakeInstanceLock(*path);
  ASSERT_TRUE(first);
  auto& lock = std::get<InstanceLock>(*first);
  std::jthread publisher([&] {
    std::this_thread::sleep_for(300ms);
    lock.Publish("http://127.0.0.1:5555/", false);
  });
  auto second = TakeInstanceLock(*path);
  ASSERT_TRUE(second);
  auto* other = std::get_if<RunningCopy>(&*second);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->address, "http://127.0.0.1:5555/");
  EXPECT_FALSE(other->window);
}

}  // namespace
}  // namespace brishka::shell
