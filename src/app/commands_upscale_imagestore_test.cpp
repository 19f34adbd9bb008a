/*
 * Runs App's image folder moves and its upscale commands end to end, with a temporary home, fake
 * model and upscale services and a runtime that records events. The fixture writes the
 * configuration before App starts and then puts three images into the default folder. The tests
 * call MoveImageStore and compare its result or error text with the files on disk, the folder in
 * use and the saved setting. Hooks replace the rename, copy and removal steps, which forces the
 * slower copy path or a failure at a chosen point. The last test starts a real job against the
 * fake service to show that it blocks a move.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "backend/service.h"
#include "config/config.h"
#include "config/image_folder.h"
#include "core/base64.h"
#include "database/database.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "fake_upscale.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"
#include "upscale/check.h"
#include "upscale/upscaler.h"

namespace brishka::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

using testing::RecordingRuntime;

// Makes every rename fail as it would between two volumes, so that a move inside the temporary
// home has to copy the files.
Result<> NoRename(const std::string&, const std::string&) {
  return Fail("invalid cross-device link");
}

// The home, the fakes and the runtime are declared before app, so they are destroyed after it and
// outlive anything App still has running.
class StoreCommandsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fakes::FakeUpscale service;
  fakes::FakeOllama ollama;
  RecordingRuntime runtime;
  core::Context ctx = core::Context::WithCancel(core::Context::Background());
  std::unique_ptr<App> app;
  fs::path def;

  void SetUp() override {
    runtime.SetDialogAnswer("folder", "/chosen");
    // Startup reads this file, so it has to exist before App is started. With showcase_seeded set,
    // seedShowcaseOnFirstStart returns at once and adds no recipes to the history.
    json file = {{"showcase_seeded", true},
                 {"ollama_url", ollama.URL()},
                 {"enable_upscale", true},
                 {"upscale_url", service.URL() + "/api/v1"}};
    fs::create_directories(home.path() / ".brishka");
    std::ofstream(home.path() / ".brishka" / "config.json") << file.dump(2);
    app = std::make_unique<App>("test");
    upscale::Timing t;
    t.poll = 20ms;
    // Set before startup so that the runner is built with the short poll interval; the upscale
    // test then finishes quickly.
    app->upscale().SetUpscaleTimingForTesting(t);
    ::testing::internal::CaptureStdout();
    app->startup(runtime, ctx);
    ::testing::internal::GetCapturedStdout();
    def = config::DefaultImageDir();
    // The files 0.png to 2.png go straight to disk without database rows. The count of 3 that the
    // tests expect therefore comes from the folder itself.
    for (int i = 0; i < 3; ++i) {
      fs::create_directories(def / "64x64");
      std::ofstream(def / "64x64" / fmt::format("{}.png", i), std::ios::binary)
          << fakes::PhotoLikePng(64, 64, "p", i);
    }
  }
  // App is shut down and destroyed while the fakes and the runtime it was given still exist.
  void TearDown() override {
    app->shutdown();
    ctx.Cancel();
    app.reset();
  }
  // Success gives an empty string, so a move that wrongly goes through fails the comparison with
  // an expected message.
  std::string MoveError(const std::string& target) {
    auto r = app->imageStore().MoveImageStore(target);
    return r ? "" : r.error().Text();
  }
  // Reads the file rather than App's configuration in memory, so a test can tell a saved setting
  // from one that is only in use.
  json SavedConfig() {
    std::ifstream in(home.path() / ".brishka" / "config.json");
    return json::parse(in);
  }
};

TEST_F(StoreCommandsTest, RefusalsAndValidationMessages) {
  fs::create_directories(home.path() / "full");
  std::ofstream(home.path() / "full" / "x") << "x";
  const std::string d = def.string();
  std::string upper = d;
  // Changes at most the case of the last character. The expected message shows that such a path
  // still counts as the current folder, which matters on file systems that ignore case.
  upper.back() = static_cast<char>(std::toupper(upper.back()));
  struct Case {
    std::string target, want;
  } cases[] = {
      {"  ", "[ERR_VALIDATION] no target folder given"},
      {"rel/x", "[ERR_VALIDATION] target must be an absolute path: rel/x"},
      {upper, "[ERR_VALIDATION] target is the current image folder"},
      {d + "/sub", "[ERR_VALIDATION] target lies inside the current image folder"},
      {home.path().string(),
       "[ERR_VALIDATION] current image folder lies inside the target; choose a new, empty folder"},
      {(home.path() / "full").string(),
       "[ERR_VALIDATION] target folder is not empty; choose a new or empty folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(MoveError(c.target), c.want) << c.target;

  // The target is a valid new folder, so the two outstanding jobs are the only reason left to
  // refuse.
  app->SetOutstandingJobCounter([] { return 2; });
  EXPECT_EQ(MoveError((home.path() / "new").string()),
            "[ERR_VALIDATION] jobs are still in the queue; wait until they are finished before "
            "moving the image folder");
  app->SetOutstandingJobCounter([] { return 0; });
  // After all the refusals the images must be where they were, and no copying may have been
  // reported.
  EXPECT_TRUE(fs::exists(def / "64x64" / "0.png"));
  EXPECT_TRUE(runtime.Events("image-store:progress").empty());
}

TEST_F(StoreCommandsTest, SameVolumeMoveRenamesAndSwitchesTheSetting) {
  auto before = app->imageStore().GetImageStoreInfo();
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->IsDefault);
  EXPECT_EQ(before->Files, 3);
  // The test does not create the parent folder "pictures", so the move has to. The slash added in
  // the call below must not show up in the reported or saved path.
  const std::string target = (home.path() / "pictures" / "brishka").string();
  auto info = app->imageStore().MoveImageStore(target + "/");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(json(*info), json({{"path", target},
                               {"default_path", def.string()},
                               {"is_default", false},
                               {"files", 3},
                               {"bytes", before->Bytes}}));
  // A rename moves the whole folder in one step, so there is no progress to report.
  EXPECT_TRUE(runtime.Events("image-store:progress").empty());
  EXPECT_FALSE(fs::exists(def));
  EXPECT_EQ(app->imageFolder()->Path(), target);
  EXPECT_EQ(SavedConfig()["image_dir"], target);
  EXPECT_EQ(app->config().GetConfig().ImageDir, target);

  // Back to the default: the setting follows the default again.
  app->imageStore().SetImageStoreMoveHooksForTesting({.rename = NoRename});
  // With the rename hook failing, the way back copies file by file, and the default folder that
  // the first move took away is created again.
  auto back = app->imageStore().MoveImageStore(def.string());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_TRUE(back->IsDefault);
  EXPECT_EQ(SavedConfig()["image_dir"], "");
  EXPECT_EQ(app->imageFolder()->Path(), def.string());
  const auto progress = runtime.Events("image-store:progress");
  // Three files give three events, and the last one reports 3 of 3 files and all bytes done.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back()["done_files"], 3);
  EXPECT_EQ(progress.back()["total_files"], 3);
  EXPECT_EQ(progress.back()["done_bytes"], progress.back()["total_bytes"]);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(StoreCommandsTest, DuringACopyWritesAndSecondMovesAreRefused) {
  std::string generation, pageSave, second;
  int copies = 0;
  app->imageStore().SetImageStoreMoveHooksForTesting(
      {.rename = NoRename,
       .copyFile = [&](const std::string& s, const std::string& d) -> Result<std::int64_t> {
         // The hook is called from inside the move. At the second of three files one copy is done
         // and the move is still under way, so the calls below meet a busy folder.
         if (++copies == 2) {
           queue::GenerationParams p;
           p.UserPrompt = p.GenerationPrompt = "a red fox";
           p.Model = "x/z-image-turbo:latest";
           p.Width = p.Height = 64;
           p.NumInferenceSteps = 4;
           auto g = app->generation().GenerateImage(p);
           generation = g ? "saved" : g.error().Text();
           auto page =
               app->images().SaveGeneratedImage(core::Base64Encode(fakes::PhotoLikePng(8, 8, "q", 1)), "q");
           pageSave = page ? "saved" : page.error().Text();
           auto m = app->imageStore().MoveImageStore((home.path() / "other").string());
           second = m ? "moved" : m.error().Text();
         }
         // The real copy still runs for each file, so the outer move completes despite the refused
         // calls.
         return imagestore::CopyFile(s, d);
       }});
  auto info = app->imageStore().MoveImageStore((home.path() / "target").string());
  ASSERT_TRUE(info) << info.error().Text();
  // Only part of the text is compared, because the generation may wrap the refusal in a message of
  // its own.
  EXPECT_NE(
      generation.find("the image folder is being moved; try again when the move has finished"),
      std::string::npos)
      << generation;
  EXPECT_NE(pageSave.find("the image folder is being moved; try again when the move has finished"),
            std::string::npos)
      << pageSave;
  // The refusal comes when the image is to be stored, not before: the request had already been
  // sent to the model.
  EXPECT_GE(ollama.RequestsTo("/api/generate").size(), 1u) << "the generation reached the model";
  EXPECT_EQ(second, "[ERR_VALIDATION] a move of the image folder is already running");
  // The busy mark must be gone once the move returns, or later writes would be refused too.
  EXPECT_FALSE(app->imageFolder()->IsBusy());
  EXPECT_EQ(info->Files, 3);
}

TEST_F(StoreCommandsTest, FailedCopyChangesNothingAndALeftoverKeepsTheNewPlace) {
  const std::string target = (home.path() / "target").string();
  int copies = 0;
  app->imageStore().SetImageStoreMoveHooksForTesting(
      {.rename = NoRename,
       .copyFile = [&](const std::string& s, const std::string& d) -> Result<std::int64_t> {
         // Failing at the second file leaves one copy already at the target, so the check that the
         // target is gone proves that partial work is removed.
         if (++copies == 2) return Fail("no space left on device");
         return imagestore::CopyFile(s, d);
       }});
  const std::string err = MoveError(target);
  // The file name between the checked start and end is left open, because the order in which a
  // folder is listed is not fixed.
  EXPECT_TRUE(err.starts_with(
      "[ERR_INTERNAL] moving the image folder failed, nothing was changed: copy 64x64/"))
      << err;
  EXPECT_TRUE(err.ends_with(": no space left on device")) << err;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(app->imageFolder()->Path(), def.string());
  EXPECT_EQ(app->imageStore().GetImageStoreInfo()->Files, 3);

  // The same target can be used again only because the failed attempt removed it; a folder with
  // files in it would be refused. This time the copy succeeds and only removing the old folder
  // fails.
  app->imageStore().SetImageStoreMoveHooksForTesting(
      {.rename = NoRename, .removeOld = [](const std::string&) -> Result<> {
         return Fail("device or resource busy");
       }});
  EXPECT_EQ(MoveError(target), "[ERR_INTERNAL] images moved, but the old folder " + def.string() +
                                   " could not be removed: device or resource busy");
  // An error here does not mean that the old folder is still in use: the setting was already
  // switched, in memory and on disk.
  EXPECT_EQ(app->imageFolder()->Path(), target);
  EXPECT_EQ(SavedConfig()["image_dir"], target);
  EXPECT_EQ(app->imageStore().GetImageStoreInfo()->Files, 3);
}

TEST_F(StoreCommandsTest, UnsavedSettingIsReportedWhileTheImagesStayAtTheTarget) {
  // A folder where the configuration file belongs: writing it fails.
  const fs::path file = home.path() / ".brishka" / "config.json";
  fs::remove(file);
  // The subfolder makes the directory non-empty, so a file cannot be renamed over it either.
  fs::create_directories(file / "blocker");
  const std::string target = (home.path() / "target").string();
  const std::string err = MoveError(target);
  EXPECT_TRUE(err.starts_with("[ERR_INTERNAL] images were moved to " + target +
                              ", but the setting could not be saved: failed to write config file"))
      << err;
  // The images have already moved, so App must go on with the new folder in memory even though the
  // file could not be written.
  EXPECT_EQ(app->imageFolder()->Path(), target);
  EXPECT_EQ(app->config().GetConfig().ImageDir, target);
  EXPECT_EQ(app->imageStore().GetImageStoreInfo()->Files, 3);
  EXPECT_FALSE(fs::exists(def));
}

TEST_F(StoreCommandsTest, MissingFolderAndTheDialog) {
  // A missing source folder is no error: the move reports 0 files and still creates the target.
  fs::remove_all(def);
  const std::string target = (home.path() / "fresh").string();
  auto info = app->imageStore().MoveImageStore(target);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Files, 0);
  EXPECT_TRUE(fs::is_directory(target));
  // The answer was set in SetUp; the command hands back the chosen path.
  EXPECT_EQ(*app->imageStore().SelectImageStoreDirectory(), "/chosen");
  EXPECT_EQ(runtime.LastDialog().title, "Select image folder");
}

TEST_F(StoreCommandsTest, UpscaleThroughTheCommandsBlocksAMove) {
  auto db = app->db();
  ASSERT_TRUE(db);
  database::CreateHistoryParams h;
  h.Prompt = "p";
  h.Width = 64;
  h.Height = 64;
  auto hid = db->AddPromptToHistory(h);
  ASSERT_TRUE(hid);
  database::CreateImageParams p;
  p.HistoryID = *hid;
  // The name is relative to the image folder and points at a file written by SetUp, so the job has
  // a real picture to read.
  p.Filename = "64x64/0.png";
  auto id = db->CreateGeneratedImage(p);
  ASSERT_TRUE(id);

  // Slows the fake service so that the job is still running when the checks below are made.
  service.SetStepDelay(100ms);
  ASSERT_TRUE(app->upscale().UpscaleImage(*id, 2));
  ASSERT_TRUE(app->upscale().GetActiveUpscaleJob());
  EXPECT_EQ(MoveError((home.path() / "t").string()),
            "[ERR_VALIDATION] an upscale is running; wait until it is finished before moving the "
            "image folder");
  EXPECT_EQ(app->upscale().UpscaleImage(*id, 2).error().Text(), "an upscale job is already in progress");
  // Waiting for the closing event rather than for "upscale:complete" makes sure the job has ended
  // before the next line expects no active one.
  ASSERT_TRUE(runtime.WaitFor(
      [&] {  // the last event is the "upscale:update" without data that ends a job
        auto events = runtime.Events();
        return !events.empty() && events.back().first == "upscale:update" &&
               events.back().second.is_null();
      },
      20s));
  EXPECT_FALSE(app->upscale().GetActiveUpscaleJob());
  const auto done = runtime.Events("upscale:complete");
  ASSERT_EQ(done.size(), 1u);
  // The reported path is relative to the image folder, so it is joined to def before the check.
  EXPECT_TRUE(fs::exists(def / done[0]["path"].get<std::string>()));
  EXPECT_EQ(json(app->upscale().GetUpscaleCapabilities())["supported_scales"], json({4}));
  // The address is given without the "/api/v1" that the configuration carries, so the probe must
  // accept the bare form as well.
  EXPECT_EQ(app->upscale().CheckUpscaleServer(service.URL())["status"], "ok");
}

}  // namespace
}  // namespace brishka::app
