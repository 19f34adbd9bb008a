#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

TEST(FilesTest, FailedWriteReportsTheReasonAndLeavesNothing) {
  testing::TempHome home;
  // A regular file where the folder should be: the write cannot happen, even as root.
  std::ofstream(home.path() / "blocker") << "in the way";
  auto r = WriteFileAtomic(home.path() / "blocker" / "config.json", "lost", 0644);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("not a directory"), std::string::npos) << r.error().Text();
  EXPECT_EQ(*ReadFile(home.path() / "blocker"), "in the way");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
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
