/*
 * Runs the file helpers against real folders, a fresh TempHome for each test that touches the
 * disk. Writes are judged by what a reader finds afterwards: the content, the mode bits and the
 * number of entries in the folder, where a leftover temporary file would show up as one too many.
 * Failures are provoked with a regular file standing where a folder is needed, and the error text
 * is checked. Other tests cover shared folder flushes, the recognition of temporary names and the
 * clearing of stray ones.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <thread>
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
  // The mask drops the file type bits. The mode is that of the second write, since the rename puts
  // a new file in place and nothing of the old one's 0644 carries over.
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
  // Only "blocker" is left: the temporary file could not even be opened, so there was nothing to
  // remove.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST(FilesTest, NewFileNeverReplacesAndLeavesNoTemporaryFile) {
  testing::TempHome home;
  const fs::path folder = home.path() / "a" / "b";
  ASSERT_TRUE(CreateFoldersDurably(folder));
  // The pieces passed below are views into these strings, which therefore have to outlive `first`
  // and its background write.
  const std::string head = "first ", tail = "file";
  {
    // The empty piece in the middle needs no write call at all, so it must neither fail nor end
    // the file early.
    NewFileWrite first(folder / "image.png", {head, "", tail}, 0644);
    auto named = first.Publish(folder / "image.png");
    ASSERT_TRUE(named) << named.error().Text();
    EXPECT_TRUE(*named);
  }
  {
    // A name that is taken leaves the file waiting for another.
    NewFileWrite second(folder / "image.png", {"second"}, 0644);
    // The rename refuses to replace and reports EEXIST, which comes back as false rather than as
    // an error. The temporary file stays, so the next Publish can use it.
    auto taken = second.Publish(folder / "image.png");
    ASSERT_TRUE(taken) << taken.error().Text();
    EXPECT_FALSE(*taken);
    auto named = second.Publish(folder / "image-2.png");
    ASSERT_TRUE(named) << named.error().Text();
    EXPECT_TRUE(*named);
  }
  {
    // Never published: its temporary file goes with it.
    NewFileWrite dropped(folder / "image-3.png", {"dropped"}, 0644);
  }
  EXPECT_EQ(*ReadFile(folder / "image.png"), "first file");
  EXPECT_EQ(*ReadFile(folder / "image-2.png"), "second");
  struct stat st{};
  ASSERT_EQ(stat((folder / "image.png").c_str(), &st), 0);
  // mkostemp creates files with mode 0600, so 0644 shows that the requested mode was set before
  // publishing.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Two published images and nothing else: the destructor of `dropped` waited for its write and
  // then unlinked the temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(FilesTest, NewFileThatCannotBeWrittenFailsWithTheReason) {
  testing::TempHome home;
  std::ofstream(home.path() / "blocker") << "in the way";
  // The constructor reports no failure. The background write keeps its error until Publish asks
  // for it, and the message names the target path, not the temporary one.
  NewFileWrite file(home.path() / "blocker" / "image.png", {"lost"}, 0644);
  auto r = file.Publish(home.path() / "blocker" / "image.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + (home.path() / "blocker" / "image.png").string() + ": not a directory");
}

// Threads that flush one folder together share flushes; each is answered by a flush
// that began after it asked, which the names it made before asking must survive.
TEST(FilesTest, SharedFolderFlushesServeEveryCaller) {
  testing::TempHome home;
  constexpr int kThreads = 8, kRounds = 20;
  // The counts belong to the whole process, so only the difference between two readings says
  // anything about this test.
  const FolderSyncCounts before = SharedFolderSyncCounts();
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The stream is a temporary that closes at the end of this statement, so the file exists
        // under its own name before the flush is asked for.
        std::ofstream(home.path() / fmt::format("{}-{}", t, i)) << "x";
        if (!SyncFolderShared(home.path())) ++failed;
      }
    });
  for (auto& th : threads) th.join();
  const FolderSyncCounts after = SharedFolderSyncCounts();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(after.calls - before.calls, std::uint64_t{kThreads * kRounds});
  // A thread asks again only after its last call was answered, and each answer needs a flush that
  // began after the call. One flush thus serves at most one call per thread, and 20 rounds need at
  // least 20 flushes. Without any sharing there would be 8 * 20 = 160, the upper bound below.
  EXPECT_GE(after.flushes - before.flushes, std::uint64_t{kRounds});
  EXPECT_LE(after.flushes - before.flushes, after.calls - before.calls);

  auto missing = SyncFolderShared(home.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "open folder " + (home.path() / "missing").string() + ": no such file or directory");
}

TEST(FilesTest, FoldersThatCannotBeMadeFailWithTheReason) {
  testing::TempHome home;
  std::ofstream(home.path() / "blocker") << "in the way";
  auto r = CreateFoldersDurably(home.path() / "blocker" / "512x512");
  ASSERT_FALSE(r);
  // CreateFoldersDurably has two checks that can stop it here, the creation itself and the
  // is_directory test after it; both report "mkdir".
  EXPECT_TRUE(r.error().Text().starts_with("mkdir ")) << r.error().Text();
  EXPECT_NE(r.error().Text().find("not a directory"), std::string::npos) << r.error().Text();
}

// A name must be longer than the 11 characters of marker and random part, which rules out
// ".tmp-abcdef". The marker is looked for at a fixed distance from the end: with seven characters
// after it, the last 11 are "tmp-abcdefg", which do not start with ".tmp-".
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
  // One stray file at each depth, so the two calls below can be told apart by their counts.
  const std::vector<fs::path> stray = {root / "config.json.tmp-AbC123",
                                       root / "512x512" / "a.png.tmp-000000",
                                       root / "512x512" / "deeper" / "b.png.tmp-zzzzzz"};
  const std::vector<fs::path> kept = {root / "512x512" / "a.png", root / "notes.tmp",
                                      root / "notes.tmp-abc", home.path() / "elsewhere" / "c.png.tmp-qwerty"};
  for (const auto& p : stray) std::ofstream(p) << "partial";
  for (const auto& p : kept) std::ofstream(p) << "keep";
  // A folder named like a temporary file, and a link into another folder, stay as they are.
  fs::create_directories(root / "folder.tmp-abcdef");
  // The target holds a file with a temporary name, which would be removed if the link were
  // followed. The scan looks at the link itself and sees neither a folder nor a regular file.
  fs::create_directory_symlink(home.path() / "elsewhere", root / "link");

  // Without recursion only the file directly in `root` goes; the recursive call then finds the two
  // deeper ones.
  EXPECT_EQ(RemoveStrayTemporaryFiles(root, false), 1);
  EXPECT_FALSE(fs::exists(stray[0]));
  EXPECT_TRUE(fs::exists(stray[1]));
  EXPECT_EQ(RemoveStrayTemporaryFiles(root, true), 2);
  for (const auto& p : stray) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(root / "folder.tmp-abcdef"));
  // A folder that cannot be opened ends the scan through its error code, without an exception.
  EXPECT_EQ(RemoveStrayTemporaryFiles(home.path() / "missing", true), 0);
}

TEST(FilesTest, MissingFileIsRecognised) {
  testing::TempHome home;
  auto r = ReadFile(home.path() / "absent");
  ASSERT_FALSE(r);
  // The system's text sits in the cause, not in the added context, so IsNotFound has to walk down
  // the chain to find it.
  EXPECT_TRUE(IsNotFound(Wrap("failed to read config file", r.error())));
  EXPECT_FALSE(IsNotFound(Error("permission denied")));
}

}  // namespace
}  // namespace brishka::core
