#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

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

TEST(FilesTest, NewFileNeverReplacesAndLeavesNoTemporaryFile) {
  testing::TempHome home;
  fs::path file = home.path() / "a" / "b" / "image.png";
  ASSERT_TRUE(CreateFoldersDurably(file.parent_path()));
  auto first = WriteNewFileDurably(file, "first", 0644);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(*first);
  auto second = WriteNewFileDurably(file, "second", 0644);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_FALSE(*second);
  EXPECT_EQ(*ReadFile(file), "first");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(FilesTest, FoldersThatCannotBeMadeFailWithTheReason) {
  testing::TempHome home;
  std::ofstream(home.path() / "blocker") << "in the way";
  auto r = CreateFoldersDurably(home.path() / "blocker" / "512x512");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("mkdir ")) << r.error().Text();
  EXPECT_NE(r.error().Text().find("not a directory"), std::string::npos) << r.error().Text();
}

TEST(FilesTest, TemporaryNamesAreOnlyOurOwn) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {"config.json.tmp-a1B2c3", true},
      {"20260101-120000-cat.png.tmp-ZZZZZZ", true},
      {"x.tmp-000000", true},
      {".tmp-abcdef", false},        // nothing before the marker
      {"notes.tmp-abcde", false},    // five characters, not mkstemp's six
      {"notes.tmp-abcdefg", false},  // seven
      {"notes.tmp-abc_ef", false},
      {"notes.tmp", false},
      {"photo.png", false},
      {"brishka.db-wal", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTemporaryFileName(c.name), c.ours) << c.name;
}

TEST(FilesTest, StrayTemporaryFilesAreRemovedAndNothingElse) {
  testing::TempHome home;
  const fs::path root = home.path() / "images";
  fs::create_directories(root / "512x512" / "deeper");
  fs::create_directories(home.path() / "elsewhere");
  const std::vector<fs::path> stray = {root / "config.json.tmp-AbC123",
                                       root / "512x512" / "a.png.tmp-000000",
                                       root / "512x512" / "deeper" / "b.png.tmp-zzzzzz"};
  const std::vector<fs::path> kept = {root / "512x512" / "a.png", root / "notes.tmp",
                                      root / "notes.tmp-abc", home.path() / "elsewhere" / "c.png.tmp-qwerty"};
  for (const auto& p : stray) std::ofstream(p) << "partial";
  for (const auto& p : kept) std::ofstream(p) << "keep";
  // A folder named like a temporary file, and a link into another folder, stay as they are.
  fs::create_directories(root / "folder.tmp-abcdef");
  fs::create_directory_symlink(home.path() / "elsewhere", root / "link");

  EXPECT_EQ(RemoveStrayTemporaryFiles(root, false), 1);
  EXPECT_FALSE(fs::exists(stray[0]));
  EXPECT_TRUE(fs::exists(stray[1]));
  EXPECT_EQ(RemoveStrayTemporaryFiles(root, true), 2);
  for (const auto& p : stray) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(root / "folder.tmp-abcdef"));
  EXPECT_EQ(RemoveStrayTemporaryFiles(home.path() / "missing", true), 0);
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
