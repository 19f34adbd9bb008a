// Folders, brand anchors, image sizes and the preset seeding on a real file.
#include "database/test_db.h"

namespace brishka::database {
namespace {

using Catalogs = testing::DbTest;

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
std::vector<std::string> Names(const std::vector<Folder>& folders) {
  std::vector<std::string> names;
  for (const auto& f : folders) names.push_back(f.Name);
  return names;
}

TEST_F(Catalogs, FolderNamesAreUniqueByExactBytesAndListInByteOrder) {
  auto b = db_->CreateFolder("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Name, "b");
  // The answer to a creation carries no time, whereas the listed Default folder below has one.
  EXPECT_EQ(b->CreatedAt, "");
  ASSERT_TRUE(db_->CreateFolder("apple"));
  // The refusal must come from the table's UNIQUE constraint, with SQLite's message kept behind
  // the store's own prefix.
  auto dup = db_->CreateFolder("b");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(),
            "failed to execute insert statement: UNIQUE constraint failed: folders.name");
  // Accepted although "b" exists, because names that differ only in case are different bytes.
  ASSERT_TRUE(db_->CreateFolder("B"));

  auto list = db_->ListFolders();
  ASSERT_TRUE(list);
  // Capitals sort before small letters: B is 0x42, D 0x44, a 0x61 and b 0x62. The order of
  // creation was b, apple, B, so it cannot pass for the sorted one.
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"B", "Default", "apple", "b"}));
  EXPECT_EQ((*list)[1].ID, 1);
  EXPECT_TRUE((*list)[1].CreatedAt.ends_with("Z"));

  auto got = db_->GetFolder(b->ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "b");
  auto missing = db_->GetFolder(999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "folder not found");
}

TEST_F(Catalogs, FolderRules) {
  struct Case {
    const char* what;
    Result<> result;
    const char* error;
  } cases[] = {
      {"rename default", db_->RenameFolder(1, "Other"), "cannot rename default folder"},
      {"delete default", db_->DeleteFolder(1), "cannot delete default folder"},
      {"rename missing", db_->RenameFolder(55, "x"), nullptr},
      {"delete missing", db_->DeleteFolder(55), nullptr},
  };
  for (const auto& c : cases) {
    if (c.error) {
      ASSERT_FALSE(c.result) << c.what;
      EXPECT_EQ(c.result.error().Text(), c.error) << c.what;
    } else {
      EXPECT_TRUE(c.result) << c.what;
    }
  }
  // The refused rename must not have touched the row.
  EXPECT_EQ(db_->GetFolder(1)->Name, "Default");

  auto f = db_->CreateFolder("work");
  ASSERT_TRUE(f);
  auto e1 = AddEntry("one");
  auto e2 = AddEntry("two");
  ASSERT_TRUE(db_->UpdatePromptHistoryFolder(e1, f->ID));
  ASSERT_TRUE(db_->UpdatePromptHistoryFolder(e2, f->ID));
  // Both entries were moved into the folder, and the refusal has to count them.
  auto refused = db_->DeleteFolder(f->ID);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "folder is not empty (contains 2 items)");
  // Moving the entries back to folder 1 empties the folder, which is what allows the deletion
  // further down.
  ASSERT_TRUE(db_->UpdatePromptHistoryFolder(e1, 1));
  ASSERT_TRUE(db_->UpdatePromptHistoryFolder(e2, 1));
  ASSERT_TRUE(db_->RenameFolder(f->ID, "play"));
  EXPECT_EQ(db_->GetFolder(f->ID)->Name, "play");
  ASSERT_TRUE(db_->DeleteFolder(f->ID));
  // Only Default is left.
  EXPECT_EQ(db_->ListFolders()->size(), 1u);
}

TEST_F(Catalogs, AnchorsAndSizesRoundTrip) {
  ASSERT_TRUE(db_->AddBrandAnchor("Noir", "black and white", "Cinematic", true, false));
  ASSERT_TRUE(db_->AddBrandAnchor("", "", "", false, true));  // nothing is validated
  // The other fields differ from the first "Noir", so the name alone causes the refusal.
  auto dup = db_->AddBrandAnchor("Noir", "x", "y", false, false);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "failed to add brand anchor: UNIQUE constraint failed: brand_anchors.name");

  auto anchors = db_->GetBrandAnchors();
  ASSERT_TRUE(anchors);
  ASSERT_EQ(anchors->size(), 2u);
  const auto& a = (*anchors)[0];
  // Comparing whole JSON objects pins the key names and fails on an extra or missing key, which
  // checks on single fields would not notice.
  EXPECT_EQ(nlohmann::json(a),
            (nlohmann::json{{"id", a.ID}, {"name", "Noir"}, {"prompt", "black and white"},
                            {"group", "Cinematic"}, {"is_favorite", true}, {"is_enabled", false}}));
  // Both flags flip in opposite directions, from true and false to false and true, so mixing them
  // up would show.
  ASSERT_TRUE(db_->UpdateBrandAnchor(a.ID, "Noir 2", "p", "g", false, true));
  auto one = db_->GetBrandAnchor(a.ID);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Name, "Noir 2");
  EXPECT_EQ(one->Group, "g");
  EXPECT_FALSE(one->IsFavorite);
  EXPECT_TRUE(one->IsEnabled);
  ASSERT_TRUE(db_->DeleteBrandAnchor(a.ID));
  auto gone = db_->GetBrandAnchor(a.ID);
  ASSERT_FALSE(gone);
  // A missing row is reported with the kNoRows text behind the store's prefix.
  EXPECT_EQ(gone.error().Text(), "failed to get brand anchor: sql: no rows in result set");

  ASSERT_TRUE(db_->AddImageSize("Zero", 0, -5, false));  // stored as given
  auto sizes = db_->GetImageSizes();
  ASSERT_TRUE(sizes);
  // Exactly one row also shows that a fresh database starts without sizes.
  ASSERT_EQ(sizes->size(), 1u);
  auto s = (*sizes)[0];
  EXPECT_EQ(nlohmann::json(s), (nlohmann::json{{"id", s.ID}, {"name", "Zero"}, {"width", 0},
                                               {"height", -5}, {"is_enabled", false}}));
  ASSERT_TRUE(db_->UpdateImageSize(s.ID, "Wide", 1920, 1080, true));
  EXPECT_EQ(db_->GetImageSizes()->at(0).Width, 1920);
  ASSERT_TRUE(db_->DeleteImageSize(s.ID));
  EXPECT_TRUE(db_->GetImageSizes()->empty());
}

TEST_F(Catalogs, DefaultSettingsFillOnlyEmptyTables) {
  // One row of the user's own is enough to stop the sizes from being seeded, while the empty
  // anchor table is still filled: each table is judged by itself.
  ASSERT_TRUE(db_->AddImageSize("Mine", 10, 10, true));
  ASSERT_TRUE(db_->AddDefaultSettings());
  auto anchors = db_->GetBrandAnchors();
  ASSERT_TRUE(anchors);
  ASSERT_EQ(anchors->size(), 15u);
  EXPECT_EQ((*anchors)[0].Name, "None");
  EXPECT_EQ((*anchors)[0].Group, "General");
  // Checking the first and the last name fixes the order of the seeded rows along with their
  // number.
  EXPECT_EQ((*anchors)[14].Name, "Double Exposure");
  EXPECT_FALSE((*anchors)[3].IsFavorite);
  EXPECT_TRUE((*anchors)[3].IsEnabled);
  EXPECT_EQ(db_->GetImageSizes()->size(), 1u);  // a user's size keeps the table as it is

  // Deleting the only size empties the table, so the next run fills it and leaves the anchors
  // alone.
  ASSERT_TRUE(db_->DeleteImageSize(db_->GetImageSizes()->at(0).ID));
  ASSERT_TRUE(db_->AddDefaultSettings());
  auto sizes = db_->GetImageSizes();
  ASSERT_EQ(sizes->size(), 10u);
  EXPECT_EQ((*sizes)[0].Name, "Square (1:1)");
  EXPECT_EQ((*sizes)[9].Name, "WQHD (16:9)");
  EXPECT_EQ((*sizes)[9].Width, 2560);
  EXPECT_EQ(db_->GetBrandAnchors()->size(), 15u);  // a second run adds nothing

  ASSERT_TRUE(db_->AddDefaultSettings());
  EXPECT_EQ(db_->GetImageSizes()->size(), 10u);
}

TEST_F(Catalogs, AnchorDocumentsAddWhatIsMissing) {
  ASSERT_TRUE(db_->AddBrandAnchor("Kept", "old", "G", true, true));
  // Each label takes a different path: "Kept" exists already and is passed over, "kept" counts as
  // new, the first "Calm" is added and the second runs into the constraint. The category without
  // prompts adds nothing and is no error.
  std::string doc = R"({"Categories": [
      {"name": "Moods", "prompts": [
        {"label": "Kept", "text": "new"},
        {"label": "kept", "text": "lower case is another name"},
        {"label": "Calm", "text": "soft light"},
        {"label": "Calm", "text": "twice in the document"}]},
      {"name": "Empty"}]})";
  ::testing::internal::CaptureStdout();
  auto loaded = db_->LoadBrandAnchorsFromJSON(doc);
  // Capturing ends before the first ASSERT, since a failing one returns from the test and would
  // leave stdout captured.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // A failing insert is printed and the load still succeeds. There is no line for "Kept", which
  // shows that it was skipped without an insert.
  EXPECT_EQ(out, "Error adding brand anchor Calm: failed to add brand anchor: UNIQUE constraint "
                 "failed: brand_anchors.name\n");
  auto anchors = db_->GetBrandAnchors();
  ASSERT_EQ(anchors->size(), 3u);
  // The stored prompt wins over the document's "new".
  EXPECT_EQ((*anchors)[0].Prompt, "old");
  EXPECT_EQ((*anchors)[1].Name, "kept");
  EXPECT_EQ((*anchors)[2].Name, "Calm");
  EXPECT_EQ((*anchors)[2].Group, "Moods");
  EXPECT_FALSE((*anchors)[2].IsFavorite);
  EXPECT_TRUE((*anchors)[2].IsEnabled);

  // Broken syntax, a wrong type under the key and a wrong type at the top level must all fail with
  // the same prefix.
  for (const char* bad : {"{", R"({"categories": 5})", "[1]"}) {
    auto r = db_->LoadBrandAnchorsFromJSON(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("failed to unmarshal brand anchors: ")) << bad;
  }
  // The failed loads left the three anchors as they were.
  EXPECT_EQ(db_->GetBrandAnchors()->size(), 3u);
}

}  // namespace
}  // namespace brishka::database
