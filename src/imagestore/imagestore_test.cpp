/*
 * Tests the image folder functions on real files below a TempHome, and one move also on /dev/shm.
 * MakeStore lays down a store of known size, which the tests recognise again by its 3 files and
 * 3210 bytes. ForceCopy stands in for a rename across volumes, so that the copy path of Move runs
 * on a single one. The failure tests check both sides: the target is gone and the old store still
 * has its content.
 */
#include "imagestore/imagestore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace brishka::imagestore {
namespace {
namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed by the end of that statement and
// can be scanned as soon as Write returns.
void Write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Three files in two size folders, 10 + 200 + 3000 bytes.
void MakeStore(const fs::path& root) {
  Write(root / "512x512" / "a.png", std::string(10, 'a'));
  Write(root / "512x512" / "b.png", std::string(200, 'b'));
  Write(root / "1024x1024" / "c.webp", std::string(3000, 'c'));
}

Result<> ForceCopy(const std::string&, const std::string&) { return Fail("cross-device link"); }

TEST(ImageStore, ScanCountsRegularFilesAndSkipsLinksAndMissingFolders) {
  testing::TempHome home;
  const fs::path root = home.path() / "store";
  MakeStore(root);
  // If the link were followed, the scan would find 4 files and 3220 bytes instead of 3 and 3210.
  fs::create_symlink(root / "512x512" / "a.png", root / "link.png");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  auto c = Scan(root.string());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->files, 3);
  EXPECT_EQ(c->bytes, 3210);
  auto none = Scan((home.path() / "missing").string());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->files, 0);
  EXPECT_EQ(none->bytes, 0);
}

TEST(ImageStore, TheDefaultFolderIsKnownWhateverItsSpellingAndStoredAsNone) {
  testing::TempHome home;
  const std::string def = (home.path() / "images").string();
  const std::string other = (home.path() / "elsewhere").string();
  MakeStore(def);
  struct Case {
    std::string dir;
    bool isDefault;
  } cases[] = {{def, true}, {def + "/", true}, {def + "/./512x512/..", true}, {other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto info = Info(c.dir, def);
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->Path, c.dir);
    EXPECT_EQ(info->DefaultPath, def);
    EXPECT_EQ(info->IsDefault, c.isDefault);
    // The other folder was never created; it counts as 0 files rather than an error.
    EXPECT_EQ(info->Files, c.isDefault ? 3 : 0);
    EXPECT_EQ(SettingFor(c.dir, def), c.isDefault ? "" : c.dir);
  }
}

TEST(ImageStore, ValidateRules) {
  testing::TempHome home;
  const std::string cur = (home.path() / "Images").string();
  fs::create_directories(cur);
  Write(home.path() / "full" / "x.txt", "x");
  fs::create_directories(home.path() / "empty");
  Write(home.path() / "file", "not a folder");
  // want is the start of the expected text, and an empty want means that the target is accepted.
  // "images" against "Images" covers letter case, and "Images2" shows that a shared beginning of
  // the name does not make a folder lie inside the other. For "file/x" the path runs through a
  // regular file, so opening it fails with an error other than a missing folder.
  struct Case {
    std::string target, want;
  } cases[] = {
      {"relative/dir", "target must be an absolute path: relative/dir"},
      {cur + "/", "target is the current image folder"},
      {(home.path() / "images").string(), "target is the current image folder"},
      {cur + "/sub/../", "target is the current image folder"},
      {cur + "/sub", "target lies inside the current image folder"},
      {home.path().string(),
       "current image folder lies inside the target; choose a new, empty folder"},
      {(home.path() / "full").string(), "target folder is not empty; choose a new or empty folder"},
      {(home.path() / "file" / "x").string(), "open"},
      {(home.path() / "empty").string(), ""},
      {(home.path() / "new" / "deeper").string(), ""},
      {(home.path() / "Images2").string(), ""},
  };
  for (const auto& c : cases) {
    auto r = Validate(cur, c.target);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.target << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << c.target;
      EXPECT_TRUE(r.error().Text().starts_with(c.want)) << c.target << ": " << r.error().Text();
    }
  }
}

TEST(ImageStore, SameVolumeMoveIsOneRenameWithoutProgress) {
  testing::TempHome home;
  // "moved" does not exist yet, so Move has to create the parent before it can rename.
  const fs::path from = home.path() / "store", to = home.path() / "moved" / "images";
  MakeStore(from);
  // Taken before the move: a rename keeps the inode number, while a copy would be a new file.
  struct stat before {};
  ASSERT_EQ(::stat((from / "1024x1024" / "c.webp").c_str(), &before), 0);
  int events = 0;
  auto r = Move(from.string(), to.string(), [&](auto...) { events++; });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(fs::exists(from));
  struct stat after {};
  ASSERT_EQ(::stat((to / "1024x1024" / "c.webp").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // renamed, not copied
}

TEST(ImageStore, CopyMoveReportsEachFileVerifiesAndRemovesTheOldTree) {
  testing::TempHome home;
  const fs::path from = home.path() / "store", to = home.path() / "target";
  MakeStore(from);
  fs::create_directories(to);  // an empty folder is accepted and replaced
  ::chmod((from / "512x512" / "a.png").c_str(), 0600);
  // An old, fixed time for b.png, which a fresh copy could not have by chance.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (from / "512x512" / "b.png").c_str(), old, 0), 0);
  std::vector<ImageStoreMoveProgress> events;
  auto r = Move(from.string(), to.string(),
                [&](std::int64_t db, std::int64_t tb, int df, int tf) {
                  events.push_back({db, tb, df, tf});
                },
                {.rename = ForceCopy, .copyFile = {}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->has_value());
  // ASSERT, because events.back() is undefined on an empty vector. One event per file is expected,
  // and none for the folders.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back().DoneFiles, 3);
  EXPECT_EQ(events.back().TotalFiles, 3);
  EXPECT_EQ(events.back().DoneBytes, 3210);
  EXPECT_EQ(events.back().TotalBytes, 3210);
  EXPECT_FALSE(fs::exists(from));
  auto c = Scan(to.string());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->files, 3);
  struct stat st {};
  ASSERT_EQ(::stat((to / "512x512" / "a.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((to / "512x512" / "b.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // CopyFile sets both times from the source's modification time, and Scan only looks at the
  // copy's metadata, so the access time is still the old one.
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

TEST(ImageStore, CrossVolumeMoveToTmpfs) {
  testing::TempHome home;
  struct stat a {
  }, b{};
  // Different st_dev values mean two file systems, the condition under which a plain rename fails.
  // Where /dev/shm is absent, not writable or on the same device, the test is skipped.
  if (::stat(home.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second volume at /dev/shm";
  const fs::path from = home.path() / "store";
  // The process id keeps test runs at the same time apart, since this folder lies outside the
  // TempHome.
  const fs::path to = fs::path("/dev/shm") / ("brishka-move-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left; Validate would refuse a target
  // with entries.
  fs::remove_all(to);
  MakeStore(from);
  int events = 0;
  // No hooks here: the real rename has to fail for the three progress events to appear.
  auto r = Move(from.string(), to.string(), [&](auto...) { events++; });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(events, 3);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(Scan(to.string())->bytes, 3210);
  fs::remove_all(to);
}

TEST(ImageStore, FailedCopyRemovesThePartialTargetAndKeepsTheOldFolder) {
  testing::TempHome home;
  const fs::path from = home.path() / "store", to = home.path() / "target";
  MakeStore(from);
  int copies = 0;
  MoveHooks hooks{
      .rename = ForceCopy,
      .copyFile = [&](const std::string& s, const std::string& d) -> Result<std::int64_t> {
        // Failing on the second file leaves one finished copy at the target, so there is something
        // to clean up.
        if (++copies == 2) return Fail("disk full");
        return CopyFile(s, d);
      }};
  // A null progress function is allowed; copyTree tests it before each call.
  auto r = Move(from.string(), to.string(), nullptr, hooks);
  ASSERT_FALSE(r);
  // The file name in the middle depends on the order of the walk, so only the start and the end of
  // the text are checked.
  EXPECT_TRUE(r.error().Text().starts_with("copy ")) << r.error().Text();
  EXPECT_TRUE(r.error().Text().ends_with(": disk full")) << r.error().Text();
  EXPECT_FALSE(fs::exists(to));
  EXPECT_EQ(Scan(from.string())->files, 3);
}

TEST(ImageStore, ShortCopyFailsVerification) {
  testing::TempHome home;
  const fs::path from = home.path() / "store", to = home.path() / "target";
  MakeStore(from);
  MoveHooks hooks{
      .rename = ForceCopy,
      .copyFile = [](const std::string& s, const std::string& d) -> Result<std::int64_t> {
        Write(d, "x");  // a broken copy that claims success
        // Returns the full size although one byte was written, so the sums kept during the copy
        // look right. Only the second scan sees three files of one byte, hence "found 3 / 3".
        return fs::file_size(s);
      }};
  auto r = Move(from.string(), to.string(), nullptr, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "verify copy: expected 3 files / 3210 bytes, found 3 / 3");
  EXPECT_FALSE(fs::exists(to));
  EXPECT_EQ(Scan(from.string())->bytes, 3210);
}

TEST(ImageStore, EmptyStoreCopiedAcrossVolumesStillArrivesAsAFolder) {
  testing::TempHome home;
  const fs::path from = home.path() / "store", to = home.path() / "target";
  fs::create_directories(from / "512x512");
  fs::create_directories(home.path() / "empty");
  // The first store has no entries at all, the second holds just an empty subfolder. Neither has a
  // file to report, so no progress events are expected.
  for (const fs::path& current : {home.path() / "empty", from}) {
    SCOPED_TRACE(current.string());
    int events = 0;
    auto r = Move(current.string(), to.string(), [&](auto...) { events++; }, {.rename = ForceCopy});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(fs::is_directory(to));
    EXPECT_FALSE(fs::exists(current));
    // Both rounds use the same target, so the second one again starts with it missing.
    fs::remove_all(to);
  }
}

TEST(ImageStore, MissingCurrentFolderJustCreatesTheTarget) {
  testing::TempHome home;
  // Neither "a" nor "b" exists, so the whole chain of folders has to be created.
  const fs::path to = home.path() / "a" / "b";
  auto r = Move((home.path() / "none").string(), to.string(), nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(fs::is_directory(to));
}

TEST(ImageStore, ParentThatIsAFileFailsBeforeAnythingChanges) {
  testing::TempHome home;
  const fs::path from = home.path() / "store";
  MakeStore(from);
  Write(home.path() / "blocker", "file");
  // The target path passes through a regular file, so Validate cannot open it and Move returns
  // before it creates or renames anything.
  auto r = Move(from.string(), (home.path() / "blocker" / "sub" / "images").string(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(Scan(from.string())->files, 3);
}

TEST(ImageStore, LeftoverErrorText) {
  LeftoverError e{"/old", Error("permission denied")};
  EXPECT_EQ(e.Text(),
            "images moved, but the old folder /old could not be removed: permission denied");
  // Text and AsError build their wording separately; this keeps the two the same.
  EXPECT_EQ(e.AsError().Text(), e.Text());
  EXPECT_EQ(e.AsError().Cause()->Text(), "permission denied");
}

}  // namespace
}  // namespace brishka::imagestore
