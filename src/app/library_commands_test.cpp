/*
 * Runs the library commands by their registered names and compares the JSON they answer with. The
 * images are small PNGs built in memory, and the import test writes its files below the fixture's
 * home folder. That test is one chain: the import fills the history, the history gives the id for
 * the settings text, and the same image is then uploaded again.
 */
#include <gtest/gtest.h>

#include "app/command_test_fixture.h"
#include "core/base64.h"
#include "metadata/test_files.h"

namespace brishka::app {
namespace {

namespace fs = std::filesystem;
using metadata::testing::Png;
using metadata::testing::TextChunk;

// The text names no size, so the "Size: 4x3" expected further down has to come from somewhere
// other than this chunk.
const std::string kCat = Png({TextChunk("parameters", "a cat\nSteps: 20, Seed: 5, Model: m1")});

class LibraryCommandsTest : public CommandTest {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(LibraryCommandsTest, ReadsTheSettingsOfAnImageGivenAsBase64OrDataUrl) {
  const json cat = {{"tool", "webui"}, {"prompt", "a cat"}, {"steps", 20}, {"seed", 5}, {"model", "m1"}};
  EXPECT_EQ(Call("ReadImageSettings", {core::Base64Encode(kCat)}), cat);
  EXPECT_EQ(Call("ReadImageSettings", {"data:image/png;base64," + core::Base64Encode(kCat)}), cat);
  // An image without settings is a success with the tool "none", not an error.
  EXPECT_EQ(Call("ReadImageSettings", {core::Base64Encode(Png())}), json({{"tool", "none"}}));
  // These two fail at different steps: the first has no ";base64" before its comma, the second is
  // taken as plain base64 and fails in the decoder.
  EXPECT_NE(CallError("ReadImageSettings", {"data:image/png,rawbytes"}), "");
  EXPECT_NE(CallError("ReadImageSettings", {"%%%"}), "");
}

TEST_F(LibraryCommandsTest, ImportsAFolderWithProgressAndGivesTheSettingsTextOfItsImages) {
  const fs::path from = home_.path() / "from";
  fs::create_directories(from / "sub");
  imaging::testing::WriteAll(from / "cat.png", kCat);
  // The name says image but the content does not, so the file must be listed as skipped without
  // failing the import.
  imaging::testing::WriteAll(from / "sub" / "junk.webp", "nothing");

  json result = Call("ImportImagesFromFolder", {from.string()});
  EXPECT_EQ(result, json({{"imported", 1},
                          {"duplicates", 0},
                          {"skipped", {{{"file", "sub/junk.webp"}, {"reason", "not an image file"}}}}}));
  auto progress = runtime_.Events("library-import:progress");
  ASSERT_FALSE(progress.empty());
  // Skipped files count as done: one imported and one skipped make 2 of 2.
  EXPECT_EQ(progress.back()["done"], 2);
  EXPECT_EQ(progress.back()["total"], 2);
  // Only the type is checked, so the test does not depend on which file comes last.
  EXPECT_TRUE(progress.back()["current_file"].is_string());

  json history = Call("GetHistory");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["tags"], json({"imported", "webui"}));
  EXPECT_EQ(Call("GetImageSettingsText", {history[0]["id"]}),
            "a cat\nSteps: 20, Seed: 5, Size: 4x3, Model: m1, Version: Brishka");

  // The same file uploaded from browser mode is known already.
  json files = json::array({{{"file", "cat.png"}, {"data", core::Base64Encode(kCat)},
                             {"modified_at", "2025-01-02T03:04:05Z"}}});
  // The stored image came from a file on disk and this one from base64, yet it counts as a
  // duplicate and not as skipped.
  EXPECT_EQ(Call("ImportImageFiles", {files}),
            json({{"imported", 0}, {"duplicates", 1}, {"skipped", json::array()}}));
  // Cancelling with no import under way is harmless and answers null.
  EXPECT_EQ(Call("CancelImageImport"), json());
}

TEST_F(LibraryCommandsTest, TheFolderChooserFailsWithoutAWindowAndAnswersTheChoice) {
  EXPECT_EQ(CallError("SelectImportFolder"), "native file dialogs are not available in headless mode");
  runtime_.SetDialogAnswer("folder", "/home/me/pictures");
  EXPECT_EQ(Call("SelectImportFolder"), "/home/me/pictures");
  // A missing folder is an error, not an import with zero files.
  EXPECT_NE(CallError("ImportImagesFromFolder", {(home_.path() / "missing").string()}), "");
}

}  // namespace
}  // namespace brishka::app
