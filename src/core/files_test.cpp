#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.h"

namespace brishka::core {
namespace {

namespace fs = std::filesystem;

TEST(FilesTest, AtomicWriteReplacesWithModeAndLeavesNoTemporaryFile) {
  testing::TempHome home;
  fs::path file = home.path() / "config.json";
  ASSERT_TRUE(WriteFileAtomic(file, "old", 0644));
  ASSERT_TRUE(WriteFileAtomic(file, "new content", 0600));
  EXPECT_EQ(*ReadFile(file), "new content");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST(FilesTest, FailedWriteKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  testing::TempHome home;
  fs::path dir = home.path() / "ro";
  fs::create_directory(dir);
  ASSERT_TRUE(WriteFileAtomic(dir / "f", "keep me", 0644));
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = WriteFileAtomic(dir / "f", "lost", 0644);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("permission denied"), std::string::npos);
  EXPECT_EQ(*ReadFile(dir / "f"), "keep me");
}

TEST(FilesTest, MissingFileIsRecognised) {
  testing::TempHome home;
  auto r = ReadFile(home.path() / "absent");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotFound(Wrap("failed to read config file", r.error())));
  EXPECT_FALSE(IsNotFound(Error("permission denied")));
}

}  // namespace
}  // namespace brishka::core
