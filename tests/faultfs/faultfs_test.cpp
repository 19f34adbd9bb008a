// File-system faults, made by the preloaded fault_shim.c (run by ctest with LD_PRELOAD):
// a full disk, failing flushes and a read-only image folder under the file writes and
// under whole generation jobs, and a database another process keeps locked. Each write
// fails with the system's reason, leaves nothing half-written, and a job that failed
// gives its slot to the next one. Flushes held open show when images that finish
// together are answered, and how they share their folder's flush.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "config/image_folder.h"
#include "core/files.h"
#include "fake_ollama.h"
#include "imaging/codec.h"
#include "imaging/manager.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "queue/job.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Faults from now until the end of the scope.
class Faults {
 public:
  Faults(const std::string& pattern, const char* err, const char* ops) { Set(pattern.c_str(), err, ops); }
  ~Faults() { Set(nullptr, nullptr, nullptr); }
  // Other faults for the rest of the scope; held calls go on under them.
  void Change(const std::string& pattern, const char* err, const char* ops) { Set(pattern.c_str(), err, ops); }
  static bool Loaded() { return Control() != nullptr; }
  // How many flushes the "hold" fault keeps waiting now.
  static int Held() {
    auto held = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "brishka_fault_held"));
    return held ? held() : -1;
  }

 private:
  using SetFn = void (*)(const char*, const char*, const char*);
  static SetFn Control() { return reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "brishka_fault_set")); }
  static void Set(const char* pattern, const char* err, const char* ops) {
    if (auto set = Control()) set(pattern, err, ops);
  }
};

// Waits (up to a minute) until `done` holds.
template <class Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<fs::path> FilesBelow(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  return files;
}

bool Decodes(const fs::path& file) {
  auto data = core::ReadFile(file);
  return data && imaging::DecodeImage({reinterpret_cast<const std::uint8_t*>(data->data()), data->size()});
}

TEST(FileFaultsTest, ShimIsLoaded) {
  ASSERT_TRUE(Faults::Loaded()) << "run through ctest, which preloads fault_shim";
}

TEST(FileFaultsTest, WritesFailWithTheReasonAndLeaveNothingHalfWritten) {
  ASSERT_TRUE(Faults::Loaded());
  struct Case {
    const char* name;
    std::string pattern;  // below the folder: the file; the folder itself: its flush
    const char* err;
    const char* ops;
    std::string expect;
  };
  testing::TempHome home;
  const fs::path dir = home.path() / "store";
  fs::create_directories(dir);
  const Case cases[] = {
      {"disk full", dir.string() + "/*", "ENOSPC", "write", "write " + (dir / "new.png").string() + ": no space left on device"},
      {"file flush", dir.string() + "/*", "EIO", "sync", "sync " + (dir / "new.png").string() + ": input/output error"},
      {"folder flush", dir.string(), "EIO", "sync", "sync folder " + dir.string() + ": input/output error"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::WriteFileAtomic(dir / "kept.json", "old", 0644));
    {
      Faults faults(c.pattern, c.err, c.ops);
      core::NewFileWrite file(dir / "new.png", {"image"}, 0644);
      auto created = file.Publish(dir / "new.png");
      ASSERT_FALSE(created) << c.name;
      EXPECT_EQ(created.error().Text(), c.expect) << c.name;
      auto replaced = core::WriteFileAtomic(dir / "kept.json", "new", 0644);
      ASSERT_FALSE(replaced) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "new.png")) << c.name;
    for (const auto& file : FilesBelow(dir))
      EXPECT_FALSE(core::IsTemporaryFileName(file.filename().string())) << c.name << ": " << file;
    fs::remove(dir / "kept.json");
  }
}

// Images that finish together: each is on disk under its name before its folder is
// flushed, but none is answered before that flush has ended; the images that wait for
// a running flush share the next one, and a failed flush fails every image it served
// and removes each file.
TEST(GroupedFlushTest, ImagesAreAnsweredAfterTheFolderFlushTheyShare) {
  ASSERT_TRUE(Faults::Loaded());
  testing::TempHome home;
  imaging::Manager manager(core::Context::Background(),
                           std::make_shared<config::ImageFolder>((home.path() / "images").string()));
  const std::string png = *imaging::EncodePNG(imaging::testing::SyntheticPhoto(64, 48));
  const fs::path sized = home.path() / "images" / "64x48";
  ASSERT_TRUE(core::CreateFoldersDurably(sized));  // its own flushes are not the images'
  constexpr int kImages = 4;

  struct Case {
    const char* name;
    const char* then_err;  // after the hold: the flushes go on, or fail with EIO
    bool ok;
  };
  for (const Case& c : {Case{"flushes succeed", nullptr, true}, Case{"flushes fail", "EIO", false}}) {
    const core::FolderSyncCounts before = core::SharedFolderSyncCounts();
    std::vector<std::future<Result<imaging::SavedImage>>> saves;
    {
      Faults faults(sized.string(), "EIO", "hold");
      for (int i = 0; i < kImages; ++i)
        saves.push_back(std::async(std::launch::async, [&, i] {
          return manager.SaveImageBytes(imaging::testing::Bytes(png), fmt::format("{} {}", c.name, i), "m",
                                        "png", {}, false);
        }));
      // The first image's folder flush is running (held); the others wait for it.
      ASSERT_TRUE(WaitUntil([&] {
        return core::SharedFolderSyncCounts().calls - before.calls == kImages && Faults::Held() == 1;
      })) << c.name;
      EXPECT_EQ(FilesBelow(sized).size(), std::size_t{kImages}) << c.name << ": every file is under its name";
      for (auto& s : saves) EXPECT_EQ(s.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.name;
      if (c.then_err) faults.Change(sized.string(), c.then_err, "sync");
      else faults.Change("", nullptr, nullptr);
      for (auto& s : saves) {
        auto saved = s.get();
        ASSERT_EQ(saved.has_value(), c.ok) << c.name;
        if (saved) EXPECT_TRUE(Decodes(home.path() / "images" / saved->path)) << c.name;
        else EXPECT_EQ(saved.error().Text(), "failed to save image file: sync folder " + sized.string() +
                                                 ": input/output error") << c.name;
      }
    }
    // One flush for the first image, one for the three that waited.
    EXPECT_EQ(core::SharedFolderSyncCounts().flushes - before.flushes, 2u) << c.name;
    EXPECT_EQ(FilesBelow(sized).size(), c.ok ? std::size_t{kImages} : 0) << c.name;
    for (const auto& file : FilesBelow(sized)) fs::remove(file);
  }
}

class JobFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Faults::Loaded());
    json file = {{"ollama_url", ollama_.URL()},
                 {"selected_model", "x/z-image-turbo:latest"},
                 {"image_dir", Images().string()},
                 {"max_parallel_jobs", 1},
                 {"showcase_seeded", true}};
    fs::create_directories(home_.path() / ".brishka");
    std::ofstream(home_.path() / ".brishka" / "config.json") << file.dump(2);
    app_ = std::make_unique<app::App>("test");
    app_->startup(runtime_, ctx_);
  }
  void TearDown() override {
    ctx_.Cancel();
    if (app_) app_->shutdown();
  }

  fs::path Images() const { return home_.path() / "images"; }
  fs::path DatabaseFile() const { return home_.path() / ".brishka" / "brishka.db"; }

  // Runs one generation to its end: "" when it completed, else its error.
  std::string Generate(const std::string& prompt) {
    queue::GenerationParams p;
    p.UserPrompt = p.GenerationPrompt = prompt;
    p.Model = "x/z-image-turbo:latest";
    p.Width = 128;
    p.Height = 96;
    const int done = runtime_.Count("generation_complete"), failed = runtime_.Count("generation_failed");
    auto id = app_->generation().QueueGenerateImage(p);
    EXPECT_TRUE(id);
    if (!id) return "not queued";
    EXPECT_TRUE(runtime_.WaitFor([&] {
      return runtime_.Count("generation_complete") > done || runtime_.Count("generation_failed") > failed;
    }, std::chrono::seconds(30)));
    // The job has ended and holds no slot.
    EXPECT_TRUE(runtime_.WaitFor([&] { return app_->RunningJobCount() == 0; }));
    if (runtime_.Count("generation_failed") > failed)
      return runtime_.Events("generation_failed").back().value("error", "?");
    return "";
  }

  // The image files the database has rows for, relative to the image folder.
  std::set<std::string> RecordedFiles() const {
    std::set<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT filename FROM generated_images", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  // What a failure may leave: no temporary file, no image that does not decode, and no
  // image without its row.
  void ExpectNothingHalfWritten(const std::string& what) {
    const auto recorded = RecordedFiles();
    for (const auto& file : FilesBelow(Images())) {
      EXPECT_FALSE(core::IsTemporaryFileName(file.filename().string())) << what << ": " << file;
      EXPECT_TRUE(Decodes(file)) << what << ": " << file;
      EXPECT_TRUE(recorded.contains(fs::relative(file, Images()).string())) << what << ": no row for " << file;
    }
  }

  testing::TempHome home_;
  fakes::FakeOllama ollama_;
  testing::RecordingRuntime runtime_;
  core::Context ctx_ = core::Context::WithCancel(core::Context::Background());
  std::unique_ptr<app::App> app_;
};

TEST_F(JobFaultsTest, FailingDiskFailsTheJobAndTheNextOneRuns) {
  struct Case {
    const char* name;
    std::string pattern;
    const char* err;
    const char* ops;
    const char* expect;
  };
  const Case cases[] = {
      {"disk full during the image write", Images().string() + "/*", "ENOSPC", "write", "no space left on device"},
      {"image flush fails", Images().string() + "/*", "EIO", "sync", "input/output error"},
      {"read-only image folder", Images().string() + "*", "EROFS", "create", "read-only file system"},
      {"disk full during the database commit", "*/brishka.db-wal", "ENOSPC", "write", "database or disk is full"},
  };
  ASSERT_EQ(Generate("before"), "");
  for (const auto& c : cases) {
    std::string error;
    {
      Faults faults(c.pattern, c.err, c.ops);
      error = Generate(c.name);
    }
    EXPECT_NE(error.find(c.expect), std::string::npos) << c.name << ": " << error;
    ExpectNothingHalfWritten(c.name);
    EXPECT_EQ(Generate(std::string("after ") + c.name), "") << c.name;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DatabaseFile().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(JobFaultsTest, DatabaseLockedByAnotherProcessFailsTheJob) {
  ASSERT_EQ(Generate("before"), "");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process holding the write lock until told to let go.
    sqlite3* db = nullptr;
    char byte = 0;
    if (sqlite3_open(DatabaseFile().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      _exit(1);
    if (write(ready[1], "x", 1) != 1 || read(release[0], &byte, 1) != 1) _exit(2);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const std::string error = Generate("while locked");
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  EXPECT_NE(error.find("database is locked"), std::string::npos) << error;
  ExpectNothingHalfWritten("locked");
  EXPECT_EQ(Generate("after the lock"), "");
}

}  // namespace
}  // namespace brishka
