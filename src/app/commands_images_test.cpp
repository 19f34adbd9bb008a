/*
 * Drives the image commands by name and JSON arguments through a shell::Registry and checks the
 * JSON body that comes back. The fixture starts an App on a temporary home with a recording
 * runtime, so file effects are looked for in the image folder below that home and dialog requests
 * on the runtime. The copy test puts its rows straight into the database, while the delete test
 * works on files alone.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "config/image_folder.h"
#include "core/base64.h"
#include "database/database.h"
#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "shell/registry.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

namespace fs = std::filesystem;
using imaging::testing::ReadAll;
using imaging::testing::WriteAll;

using testing::RecordingRuntime;

class ImageCommandsTest : public ::testing::Test {
 protected:
  ImageCommandsTest() {
    runtime_.SetDialogAnswer("save", "/chosen/path.png");
    app_.startup(runtime_, core::Context::Background());
    app_.Bind(registry_);
    dir_ = home_.path() / ".brkimg";
  }

  nlohmann::json Call(const std::string& name, nlohmann::json args) {
    return registry_.Call(name, args).body;
  }

  // Members are built in this order and destroyed in reverse: the home exists before the App is
  // constructed, and the home and the runtime handed to startup both outlive it.
  brishka::testing::TempHome home_;
  RecordingRuntime runtime_;
  App app_{"test"};
  shell::Registry registry_;
  fs::path dir_;
};

TEST_F(ImageCommandsTest, SaveGeneratedImageWritesAPngAndAnswersPathAndHash) {
  std::string png = *imaging::EncodePNG(imaging::testing::SyntheticPhoto(24, 16));
  auto body = Call("SaveGeneratedImage", {core::Base64Encode(png), "hello world"});
  ASSERT_TRUE(body.contains("result")) << body.dump();
  ASSERT_EQ(body["result"].size(), 2u);
  std::string path = body["result"][0];
  // The folder is the picture's width and height, 24x16 here, and the space in "hello world" has
  // become an underscore. The part of the name between the two is left open.
  EXPECT_TRUE(path.starts_with("24x16/") && path.ends_with("-hello_world.png")) << path;
  EXPECT_EQ(body["result"][1].get<std::string>().size(), 28u);
  EXPECT_TRUE(fs::exists(dir_ / path));
  // The percent sign is outside the Base64 alphabet, so decoding stops at the first character,
  // offset 0.
  EXPECT_EQ(Call("SaveGeneratedImage", {"%%%", "x"})["error"], "failed to decode image data: illegal base64 data at input byte 0");
}

TEST_F(ImageCommandsTest, SaveImageAsCopiesTheStoredFileUnchanged) {
  EXPECT_EQ(Call("SaveImageAs", {1, ""})["error"], "no target path provided");

  WriteAll(dir_ / "8x8/pic.png", "PNGDATA");
  WriteAll(home_.path() / "outside.png", "SECRET");
  // Rows as an import could leave them: one good, one naming a file outside the image
  // folder, one whose file is gone.
  auto db = app_.db();
  ASSERT_TRUE(db);
  auto entry = db->AddPromptToHistory({.Prompt = "p"});
  ASSERT_TRUE(entry);
  auto row = [&](const std::string& name) {
    return *db->CreateGeneratedImage({.HistoryID = *entry, .Filename = name});
  };
  std::int64_t good = row("8x8/pic.png"), escaping = row("../outside.png"), gone = row("8x8/gone.png");
  fs::path target = home_.path() / "copy.jpg";
  EXPECT_EQ(Call("SaveImageAs", {good, target.string()})["result"], nullptr);
  // The stored bytes are no real PNG and the target ends in .jpg, so equal content shows a plain
  // byte copy with no decoding or conversion to the target's extension.
  EXPECT_EQ(ReadAll(target), "PNGDATA");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  EXPECT_EQ(Call("SaveImageAs", {999, target.string()})["error"], "failed to get image: sql: no rows in result set");
  // The file named by this row does exist, so the refusal comes from where it lies and not from
  // its absence. The target must not be created either.
  std::string outside = Call("SaveImageAs", {escaping, (home_.path() / "leak.png").string()})["error"];
  EXPECT_TRUE(outside.starts_with("could not read source image: ")) << outside;
  EXPECT_FALSE(fs::exists(home_.path() / "leak.png"));
  std::string missing = Call("SaveImageAs", {gone, target.string()})["error"];
  EXPECT_TRUE(missing.starts_with("could not read source image: ")) << missing;
  // Missing parent folders of the target are not created; the copy fails on opening it.
  std::string unwritable = Call("SaveImageAs", {good, (home_.path() / "no/such/dir/x.png").string()})["error"];
  EXPECT_TRUE(unwritable.starts_with("open ")) << unwritable;
}

TEST_F(ImageCommandsTest, SaveDialogAsksWithTitleNameAndFilters) {
  auto body = Call("OpenImageSaveFileDialog", {"cat.png"});
  EXPECT_EQ(body["result"], "/chosen/path.png");
  EXPECT_EQ(runtime_.LastDialog().title, "Save Image");
  EXPECT_EQ(runtime_.LastDialog().default_filename, "cat.png");
  EXPECT_EQ(runtime_.LastDialog().default_directory, "");
  ASSERT_EQ(runtime_.LastDialog().filters.size(), 2u);
  EXPECT_EQ(runtime_.LastDialog().filters[0].name, "Images (*.png;*.jpg;*.jpeg;*.webp)");
  EXPECT_EQ(runtime_.LastDialog().filters[0].pattern, "*.png;*.jpg;*.jpeg;*.webp");
  EXPECT_EQ(runtime_.LastDialog().filters[1].name, "All Files (*.*)");
  EXPECT_EQ(runtime_.LastDialog().filters[1].pattern, "*.*");
  // An empty path from the dialog is handed on as a normal result, not turned into an error.
  runtime_.SetDialogAnswer("save", "");
  EXPECT_EQ(Call("OpenImageSaveFileDialog", {"x"})["result"], "");
}

TEST_F(ImageCommandsTest, DeleteGeneratedImageActsOnlyInsideTheImageFolder) {
  WriteAll(dir_ / "8x8/a.png", "x");
  WriteAll(dir_ / "8x8/b.png", "x");
  WriteAll(home_.path() / "keep.png", "x");
  // The link lies in the image folder but leads out to the home, so "link/keep.png" is inside by
  // its text only. A check that compared path text alone would let it through.
  fs::create_directory_symlink(home_.path(), dir_ / "link");
  EXPECT_EQ(Call("DeleteGeneratedImage", {"8x8/a.png"})["result"], nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "8x8/a.png"));
  // An absolute path is accepted as long as it points into the image folder.
  EXPECT_EQ(Call("DeleteGeneratedImage", {(dir_ / "8x8/b.png").string()})["result"], nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "8x8/b.png"));
  // The last case goes down one folder and up two, from 8x8 to the home, and so names the same
  // keep.png as the first.
  for (std::string bad : {std::string("../keep.png"), (home_.path() / "keep.png").string(), std::string("link/keep.png"),
                          std::string(""), std::string("8x8/../../keep.png")}) {
    auto body = Call("DeleteGeneratedImage", {bad});
    EXPECT_TRUE(body.contains("error")) << bad;
  }
  EXPECT_TRUE(fs::exists(home_.path() / "keep.png"));
  EXPECT_TRUE(Call("DeleteGeneratedImage", {"8x8/missing.png"})["error"].get<std::string>().starts_with("failed to delete image: "));
}

// Each call passes one argument too few. The status is needed here, so the registry is asked
// directly and not through Call, which keeps only the body.
TEST_F(ImageCommandsTest, RegistersTheFourCommandsWithTheirArity) {
  EXPECT_EQ(registry_.Call("SaveGeneratedImage", {"x"}).status, 400);
  EXPECT_EQ(registry_.Call("SaveImageAs", {1}).status, 400);
  EXPECT_EQ(registry_.Call("OpenImageSaveFileDialog", nlohmann::json::array()).status, 400);
  EXPECT_EQ(registry_.Call("DeleteGeneratedImage", nlohmann::json::array()).status, 400);
}

}  // namespace
}  // namespace brishka::app
