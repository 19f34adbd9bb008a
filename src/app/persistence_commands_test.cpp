// The history, image, folder and preset commands, called by name through the command
// registry with JSON arguments: the same decoding and encoding path the bridge uses.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/command_test_fixture.h"
#include "core/files.h"

namespace brishka::app {
namespace {

using nlohmann::json;

class Commands : public CommandTest {
 protected:
  // Inserts the image row straight through the database and touches no file. Tests can therefore
  // set up a row whose file is missing or lies elsewhere. A failed insert fails the test and
  // returns 0.
  std::int64_t RecordImage(std::int64_t history, const std::string& relative) {
    database::CreateImageParams p;
    p.HistoryID = history;
    p.Filename = relative;
    p.BlurHash = "LEHV6nWB2yk8";
    auto id = app_.db()->CreateGeneratedImage(p);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
};

TEST_F(Commands, HistoryArea) {
  Start();
  // The outer braces are the argument list, the inner ones the single record. The blank and the
  // repeated tag are there to be dropped: three tags go in and one "wild" comes back. The seed of
  // -1 and the null parent must decode without error.
  auto id = Call("AddPromptToHistory",
                 {{{"prompt", "a fox"}, {"model", "m"}, {"width", 512}, {"tags", {"wild", "", "wild"}},
                   {"brand_anchor_ids", {4}}, {"seed", -1}, {"parent_id", nullptr}}})
                .get<std::int64_t>();
  auto other = Call("AddPromptToHistory", {{{"prompt", "a cat"}}}).get<std::int64_t>();

  auto list = Call("GetHistory");
  ASSERT_EQ(list.size(), 2u);
  // Picked by id, so the test does not depend on the order in which the two new entries are
  // listed.
  json fox = list[0]["id"] == id ? list[0] : list[1];
  EXPECT_EQ(fox["prompt_history_id"], id);
  EXPECT_EQ(fox["prompt"], "a fox");
  EXPECT_EQ(fox["tags"], json({"wild"}));
  EXPECT_EQ(fox["brand_anchor_ids"], json({4}));
  // With no image yet the entry still carries every image field: a zero count, an empty URL, and
  // its own creation time as the time of last generation.
  EXPECT_EQ(fox["image_count"], 0);
  EXPECT_EQ(fox["image_url"], "");
  EXPECT_EQ(fox["last_generated"], fox["created_at"]);

  // The file and the row share one relative path, and the page's URL is that path behind
  // "/images/".
  WriteImage("512x512/fox.png", "png bytes");
  RecordImage(id, "512x512/fox.png");
  // The prompt is "a fox", so the upper-case query shows that case is ignored, and the single hit
  // shows that "a cat" is left out.
  auto found = Call("SearchHistory", {"FOX"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["image_url"], "/images/512x512/fox.png");
  EXPECT_EQ(found[0]["filename"], "512x512/fox.png");
  EXPECT_EQ(found[0]["blurhash"], "LEHV6nWB2yk8");
  EXPECT_EQ(found[0]["image_count"], 1);

  // Tags: trimmed on add, not on remove; blank refused.
  Call("AddHistoryTag", {other, "  sunset  "});
  EXPECT_EQ(CallError("AddHistoryTag", {other, "   "}), "tag cannot be empty");
  EXPECT_EQ(CallError("BulkAddTag", {{id, other}, "\t"}), "tag cannot be empty");
  // The stored tag is "sunset" without spaces, so this matches nothing and still succeeds; the
  // loop below finds the tag in place.
  Call("RemoveHistoryTag", {other, " sunset"});
  Call("BulkAddTag", {{id, other}, "shared"});
  auto entries = Call("GetPromptHistory");
  for (const auto& e : entries) {
    auto tags = e["tags"].get<std::vector<std::string>>();
    // Sorted first, because the order of an entry's tags is not part of what is checked.
    std::sort(tags.begin(), tags.end());
    if (e["id"] == other) EXPECT_EQ(tags, (std::vector<std::string>{"shared", "sunset"}));
    else EXPECT_EQ(tags, (std::vector<std::string>{"shared", "wild"}));
  }
  Call("BulkRemoveTag", {{id, other}, "shared"});
  EXPECT_EQ(Call("SearchHistory", {"shared"}).size(), 0u);

  Call("UpdatePromptHistory", {{{"id", other}, {"prompt", "a black cat"}, {"model", "m2"},
                                {"batch_anchors", true}, {"brand_anchor_ids", {1, 2}}}});
  // Read back through the database, since the command's answer does not show what was stored.
  auto updated = app_.db()->GetPromptHistoryByID(other);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Prompt, "a black cat");
  EXPECT_TRUE(updated->BatchAnchors);

  auto folder = Call("CreateFolder", {"moved"})["id"].get<std::int64_t>();
  Call("MovePromptHistoryToFolder", {id, folder});
  Call("BulkMovePromptHistoryToFolder", {json::array({other}), folder});
  // An empty id list is accepted and moves nothing. Had it moved the entries to folder 1, the next
  // check would fail, as both must still be in the new folder.
  Call("BulkMovePromptHistoryToFolder", {json::array(), 1});
  for (const auto& e : Call("GetHistory")) EXPECT_EQ(e["folder_id"], folder);

  // A default record holds no tag list at all, which is encoded as null and not as an empty array.
  EXPECT_TRUE(Call("GetDummyPromptHistoryEntry")["tags"].is_null());
  EXPECT_TRUE(Call("GetDummyImageDetails").contains("image_url"));
}

TEST_F(Commands, DeletingAnEntryRemovesItsFilesButNothingOutsideTheImageFolder) {
  Start();
  auto id = Call("AddPromptToHistory", {{{"prompt", "to delete"}}}).get<std::int64_t>();
  auto a = WriteImage("64x64/a.png", "a");
  auto b = WriteImage("64x64/b.png", "b");
  // Stands outside the image folder as the control: the third row below points at it, and it must
  // outlive the deletion.
  auto outside = home_.path() / "precious.txt";
  ASSERT_TRUE(core::WriteFileAtomic(outside, "keep me", 0644));
  RecordImage(id, "64x64/a.png");
  RecordImage(id, "64x64/b.png");
  RecordImage(id, "../precious.txt");  // a damaged row must not reach outside the folder

  Call("DeletePromptHistory", {id});
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_TRUE(std::filesystem::exists(outside));
  // Asking for the images of a deleted entry gives an empty list, not an error, so the image rows
  // are gone along with the files.
  EXPECT_TRUE(Call("GetImagesForHistoryID", {id}).empty());
  EXPECT_TRUE(Call("GetHistory").empty());
  Call("DeletePromptHistory", {id});  // again: nothing left, no error
}

TEST_F(Commands, ImagesArea) {
  Start();
  auto id = Call("AddPromptToHistory", {{{"prompt", "p"}}}).get<std::int64_t>();
  // Five bytes, the size expected from the list further down.
  WriteImage("32x32/first.png", "12345");
  auto first = RecordImage(id, "32x32/first.png");
  auto second = RecordImage(id, "32x32/second.png");  // its file is gone
  ASSERT_TRUE(app_.db());

  auto image = Call("GetImage", {first});
  EXPECT_EQ(image["path"], app_.imageFolder()->Path() + "/32x32/first.png");
  EXPECT_EQ(image["image_url"], "/images/32x32/first.png");
  EXPECT_EQ(image["file_size"], 0);  // only the list fills the size

  auto list = Call("GetImagesForHistoryID", {id});
  ASSERT_EQ(list.size(), 2u);
  // Keyed by id, so the check does not rely on the order of the images. The missing file counts as
  // 0 bytes and does not make the whole list fail.
  std::map<std::int64_t, std::int64_t> sizes;
  for (const auto& i : list) sizes[i["id"]] = i["file_size"];
  EXPECT_EQ(sizes[first], 5);
  EXPECT_EQ(sizes[second], 0);

  // Only the prefix is compared; the rest of the message comes from the layer below.
  EXPECT_TRUE(CallError("GetImage", {999}).starts_with("failed to get image:"));
}

TEST_F(Commands, FoldersArea) {
  Start();
  // A new library already has folder 1, named "Default", and it is the active one.
  EXPECT_EQ(Call("GetActiveFolderID"), 1);
  auto work = Call("CreateFolder", {"work"});
  EXPECT_EQ(work["name"], "work");
  EXPECT_EQ(work["created_at"], "");
  auto id = work["id"].get<std::int64_t>();
  // Folder names are unique: the second "work" is refused by the insert itself, hence the database
  // wording of the error.
  EXPECT_TRUE(CallError("CreateFolder", {"work"}).starts_with("failed to execute insert statement:"));
  Call("RenameFolder", {id, "Work"});
  EXPECT_EQ(CallError("RenameFolder", {1, "x"}), "cannot rename default folder");

  auto folders = Call("ListFolders");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]["name"], "Default");
  EXPECT_EQ(folders[1]["name"], "Work");

  // An unknown id is refused before anything changes, so folder 1 is still active afterwards.
  EXPECT_EQ(CallError("SetActiveFolder", {999}), "folder not found");
  EXPECT_EQ(Call("GetActiveFolderID"), 1);
  Call("SetActiveFolder", {id});
  EXPECT_EQ(Call("GetActiveFolderID"), id);
  // The choice is written to the configuration file at once, not just held in memory.
  auto saved = core::ReadFile(home_.path() / ".brishka" / "config.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(json::parse(*saved)["active_folder_id"], id);

  EXPECT_EQ(CallError("DeleteFolder", {id}), "cannot delete the active folder");
  // The active folder cannot be deleted, so another must be chosen first. Folder 1 is then active
  // itself and is refused for that same reason, while the folder just left can go.
  Call("SetActiveFolder", {1});
  EXPECT_EQ(CallError("DeleteFolder", {1}), "cannot delete the active folder");
  Call("DeleteFolder", {id});
  EXPECT_EQ(Call("ListFolders").size(), 1u);
}

TEST_F(Commands, PresetsAreaAndTheAnchorEvent) {
  Start();
  // A new library starts with the presets.
  EXPECT_EQ(Call("GetBrandAnchors").size(), 15u);
  EXPECT_EQ(Call("GetImageSizes").size(), 10u);

  // A successful add sends exactly one event with a null payload: it says that the anchors
  // changed, not how.
  Call("AddBrandAnchor", {"Mine", "my style", "Custom", true, true});
  auto events = runtime_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "brand_anchors_updated");
  EXPECT_TRUE(events[0].second.is_null());

  // The name is already taken, so the add fails and must send no event.
  EXPECT_TRUE(CallError("AddBrandAnchor", {"Mine", "", "", false, true}).starts_with("failed to add brand anchor:"));
  auto anchors = Call("GetBrandAnchors");
  auto mine = anchors.back();
  EXPECT_EQ(mine["name"], "Mine");
  EXPECT_EQ(mine["group"], "Custom");
  Call("UpdateBrandAnchor", {mine["id"], "Mine", "changed", "Custom", false, false});
  // Removes the first anchor of the list read above. The 15 initial ones plus "Mine" less this one
  // make 15 again.
  Call("DeleteBrandAnchor", {anchors[0]["id"]});
  EXPECT_EQ(runtime_.Events().size(), 1u);  // only a successful add tells the page
  EXPECT_EQ(Call("GetBrandAnchors").size(), 15u);

  // Zero is accepted for both width and height and comes back unchanged.
  Call("AddImageSize", {"Tiny", 0, 0, false});
  auto sizes = Call("GetImageSizes");
  ASSERT_EQ(sizes.size(), 11u);
  auto tiny = sizes.back();
  // The whole object is compared, so an extra or missing key fails too. The id is taken from the
  // answer because its value is not fixed here.
  EXPECT_EQ(tiny, (json{{"id", tiny["id"]}, {"name", "Tiny"}, {"width", 0}, {"height", 0}, {"is_enabled", false}}));
  Call("UpdateImageSize", {tiny["id"], "Small", 64, 64, true});
  EXPECT_EQ(Call("GetImageSizes").back()["name"], "Small");
  Call("DeleteImageSize", {tiny["id"]});
  EXPECT_EQ(Call("GetImageSizes").size(), 10u);
  EXPECT_EQ(Call("GetDummyBrandAnchor")["name"], "");
  EXPECT_EQ(Call("GetDummyImageSize")["width"], 0);
}

TEST_F(Commands, AnExistingLibraryIsNotSeeded) {
  {
    ::testing::internal::CaptureStdout();
    // Creates an empty library before the app starts. The inner scope releases this handle before
    // Start opens the library again, and the captured output is discarded to keep the test log
    // short.
    auto db = database::Database::NewDatabase();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db);
  }
  Start();
  EXPECT_EQ(Call("GetBrandAnchors").size(), 0u);
  EXPECT_EQ(Call("GetImageSizes").size(), 0u);
}

TEST_F(Commands, WithoutADatabaseEveryCommandSaysSo) {
  auto dir = home_.path() / ".brishka";
  std::filesystem::create_directories(dir);
  std::string garbage = "this is not an SQLite file, and it must survive start-up untouched";
  // Makes opening the database fail while start-up itself goes on, leaving the app with a null
  // database.
  ASSERT_TRUE(core::WriteFileAtomic(dir / "brishka.db", garbage, 0644));
  Start();
  EXPECT_EQ(app_.db(), nullptr);

  const std::string appError = "[ERR_DATABASE] database not initialized";
  const std::string plain = "database not initialized";
  // Each row has arguments of the right number and type, so the error comes from the missing
  // database and not from decoding. The `error` member is a reference to one of the two strings
  // above, which must outlive the table.
  struct Case {
    const char* name;
    json args;
    const std::string& error;
  } cases[] = {
      {"GetHistory", json::array(), appError},
      {"SearchHistory", {"x"}, appError},
      {"GetHistoryPage", {"", 10}, appError},
      {"SearchHistoryPage", {"x", "", 10}, appError},
      {"CountHistoryByFolder", json::array(), appError},
      {"DeletePromptHistory", {1}, appError},
      {"GetImageDetails", {1}, appError},
      {"DeleteSingleImage", {1}, appError},
      {"GetTotalImageStats", json::array(), appError},
      {"GetPromptHistory", json::array(), plain},
      {"AddPromptToHistory", {{{"prompt", "p"}}}, plain},
      {"UpdatePromptHistory", {{{"id", 1}}}, plain},
      {"MovePromptHistoryToFolder", {1, 1}, plain},
      {"BulkMovePromptHistoryToFolder", {{1}, 1}, plain},
      {"AddHistoryTag", {1, "t"}, plain},
      {"RemoveHistoryTag", {1, "t"}, plain},
      {"BulkAddTag", {{1}, "t"}, plain},
      {"BulkRemoveTag", {{1}, "t"}, plain},
      {"GetImage", {1}, plain},
      {"GetImagesForHistoryID", {1}, plain},
      {"ListFolders", json::array(), plain},
      {"CreateFolder", {"f"}, plain},
      {"RenameFolder", {2, "f"}, plain},
      {"DeleteFolder", {2}, plain},
      {"SetActiveFolder", {2}, plain},
      {"GetBrandAnchors", json::array(), plain},
      {"AddBrandAnchor", {"a", "p", "g", false, true}, plain},
      {"UpdateBrandAnchor", {1, "a", "p", "g", false, true}, plain},
      {"DeleteBrandAnchor", {1}, plain},
      {"GetImageSizes", json::array(), plain},
      {"AddImageSize", {"s", 1, 1, true}, plain},
      {"UpdateImageSize", {1, "s", 1, 1, true}, plain},
      {"DeleteImageSize", {1}, plain},
  };
  for (const auto& c : cases) EXPECT_EQ(CallError(c.name, c.args), c.error) << c.name;
  // The active folder is still answered without a database.
  EXPECT_EQ(Call("GetActiveFolderID"), 1);
  // The failed AddBrandAnchor returned before it could send its event.
  EXPECT_TRUE(runtime_.Events().empty());
  EXPECT_EQ(*core::ReadFile(dir / "brishka.db"), garbage);
}

TEST_F(Commands, ArgumentsAreCountedAndDecoded) {
  Start();
  // The registry is called directly here because the status code matters: one argument where five
  // are needed, a string for a number, and a wrong type inside a record are each answered with
  // 400.
  EXPECT_EQ(registry_.Call("AddBrandAnchor", json::array({"only one"})).status, 400);
  EXPECT_EQ(registry_.Call("GetImage", json::array({"not a number"})).status, 400);
  EXPECT_EQ(registry_.Call("AddPromptToHistory", json::array({{{"width", "wide"}}})).status, 400);
  // Missing record keys are zero values; keys match without regard to case.
  auto id = Call("AddPromptToHistory", {{{"PROMPT", "loud"}}}).get<std::int64_t>();
  EXPECT_EQ(app_.db()->GetPromptHistoryByID(id)->Prompt, "loud");
}

}  // namespace
}  // namespace brishka::app
