// The export file's byte form and the import's matching rules, against a real database
// file in a fresh HOME.
#include "exchange/history_json.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/json.h"
#include "support/temp_home.h"

namespace brishka::exchange {
namespace {

// Gives each test a database file of its own, so ids start from 1 and no entry of one test can
// turn up as a duplicate in another.
class HistoryJSONTest : public ::testing::Test {
 protected:
  // Whatever Open prints to stdout is captured and dropped. A failed ASSERT in SetUp makes gtest
  // skip the test body, so the tests may use db_ without checking it.
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    auto opened = database::Database::Open({.file = home_.path() / "test.db"});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
  }

  // Adds a 512x512 entry in folder 1 and returns its id, or 0 after a recorded failure. EXPECT is
  // used since ASSERT returns without a value and so does not compile in a function that returns
  // one.
  std::int64_t Add(const std::string& prompt, std::int64_t seed = 1) {
    database::CreateHistoryParams p;
    p.Prompt = prompt;
    p.Model = "m";
    p.Width = p.Height = 512;
    p.Seed = seed;
    p.FolderID = 1;
    auto id = db_->AddPromptToHistory(p);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or(0);
  }

  // Declared before db_, so db_ is destroyed first and never outlives the home its file lies in.
  testing::TempHome home_;
  std::unique_ptr<database::Database> db_;
};

TEST_F(HistoryJSONTest, EmptyHistoryExportsAsEmptyArray) {
  auto list = db_->GetPromptHistory();
  ASSERT_TRUE(list);
  EXPECT_EQ(EncodeExport(*list).value(), "[]");
}

TEST_F(HistoryJSONTest, ExportEscapesLikeThePageExpectsAndEndsWithoutLineBreak) {
  Add("a <b> & c");
  auto text = EncodeExport(db_->GetPromptHistory().value()).value();
  EXPECT_NE(text.find(R"("prompt": "a \u003cb\u003e \u0026 c")"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": 1,\n    \"parent_id\": null,")) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("batch_vars"), std::string::npos);  // only recipe entries carry it
  // Keys in the record's field order.
  auto at = [&text](const char* key) { return text.find(std::string("\"") + key + "\":"); };
  EXPECT_LT(at("model"), at("width"));
  EXPECT_LT(at("timestamp"), at("image_count"));
  EXPECT_LT(at("entry_type"), at("brand_anchor_ids"));
  EXPECT_LT(at("brand_anchor_ids"), at("batch_anchors"));
}

TEST_F(HistoryJSONTest, DecodeMatchesKeysWithoutCaseAndTakesNullAsNothing) {
  auto entries = DecodeImport(R"([{"PROMPT": "p", "Width": 3, "unknown": true}])");
  ASSERT_TRUE(entries) << entries.error().Text();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].Prompt, "p");
  EXPECT_EQ((*entries)[0].Width, 3);
  EXPECT_TRUE(DecodeImport("null").value().empty());
}

TEST_F(HistoryJSONTest, DecodeFailsWithTheDecodersMessage) {
  for (const char* bad : {"not json", R"({"prompt": "x"})", R"([{"width": "wide"}])"}) {
    auto entries = DecodeImport(bad);
    ASSERT_FALSE(entries) << bad;
    EXPECT_FALSE(entries.error().Text().empty());
  }
  // Equality with the parser's own text shows that no prefix was put in front.
  EXPECT_EQ(DecodeImport("not json").error().Text(), core::Parse("not json").error().Text());
}

TEST_F(HistoryJSONTest, ImportCountsNewAndDuplicatesAndUsesTheDefaultFolder) {
  ASSERT_TRUE(db_->CreateFolder("Other"));
  // The first object carries values the import must not take over: folder 7, id 99, a set batch
  // flag and an anchor id list.
  std::string file = R"([
    {"prompt": "one", "model": "m", "width": 512, "height": 512, "seed": 1, "folder_id": 7,
     "tags": ["x", "y"], "id": 99, "batch_anchors": true, "brand_anchor_ids": [4]},
    {"prompt": "two", "model": "m", "folder_id": 7},
    {"prompt": "three", "model": "m", "entry_type": 2, "folder_id": 2}])";
  auto entries = DecodeImport(file).value();
  EXPECT_EQ(ImportEntries(*db_, entries), "Imported 3 new entries. Skipped 0 duplicates.");
  // The lookup has to compare with what was stored, not with what the file says: entry "one" is
  // stored with the batch flag false, so a search for the file's true would find nothing and add
  // it a second time.
  EXPECT_EQ(ImportEntries(*db_, entries), "Imported 0 new entries. Skipped 3 duplicates.");

  auto list = db_->GetPromptHistory().value();
  ASSERT_EQ(list.size(), 3u);
  for (const auto& e : list) {
    EXPECT_EQ(e.FolderID, 1) << e.Prompt;
    EXPECT_FALSE(e.BatchAnchors) << e.Prompt;
    EXPECT_NE(e.ID, 99);
    if (e.Prompt == "one") {
      EXPECT_EQ(e.Tags.value_or(std::vector<std::string>{}),
                (std::vector<std::string>{"x", "y"}));
    }
    if (e.Prompt == "three") {
      EXPECT_EQ(e.EntryType, 2);
    }
  }
}

TEST_F(HistoryJSONTest, TheNegativePromptTravelsThroughExportAndImportAndOldFilesHaveNone) {
  database::CreateHistoryParams p;
  p.Prompt = "a fox";
  p.NegativePrompt = "blurry, <text> & \"logos\"";
  ASSERT_TRUE(db_->AddPromptToHistory(p));
  auto text = EncodeExport(db_->GetPromptHistory().value()).value();
  EXPECT_NE(text.find(R"("negative_prompt": "blurry, \u003ctext\u003e \u0026 \"logos\"")"),
            std::string::npos)
      << text;

  // A second database is needed, as the source already holds the entry and would count it as a
  // duplicate.
  testing::TempHome other;
  ::testing::internal::CaptureStdout();
  auto fresh = database::Database::Open({.file = other.path() / "fresh.db"});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fresh);
  // The same entry without the negative prompt is another entry, and a file written
  // before the key existed imports with an empty one.
  auto entries = DecodeImport(text).value();
  entries.push_back(entries[0]);
  entries.back().NegativePrompt.clear();
  auto old = DecodeImport(R"([{"prompt": "old", "model": "m", "seed": 3}])").value();
  entries.insert(entries.end(), old.begin(), old.end());
  // The list is now the fox with its negative prompt, the same fox without it, and the old entry:
  // three new ones only if the lookup tells the first two apart.
  EXPECT_EQ(ImportEntries(**fresh, entries), "Imported 3 new entries. Skipped 0 duplicates.");
  const auto list = (*fresh)->GetPromptHistory();
  ASSERT_TRUE(list);
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& e : *list) got.emplace(e.Prompt, e.NegativePrompt);
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                     {"a fox", ""}, {"a fox", p.NegativePrompt}, {"old", ""}}));
}

// The second object is found only because the first is already stored when it is looked up;
// checking the whole list before inserting would add both.
TEST_F(HistoryJSONTest, TwoEqualObjectsInOneFileGiveOneEntryAndOneSkip) {
  auto entries = DecodeImport(R"([{"prompt": "same"}, {"prompt": "same"}])").value();
  EXPECT_EQ(ImportEntries(*db_, entries), "Imported 1 new entries. Skipped 1 duplicates.");
}

// The lookup itself fails here, so the one entry shows in neither count: the two numbers need not
// add up to the size of the list.
TEST_F(HistoryJSONTest, ImportIntoAClosedDatabaseCountsNothing) {
  ASSERT_TRUE(db_->Close());
  auto entries = DecodeImport(R"([{"prompt": "a"}])").value();
  EXPECT_EQ(ImportEntries(*db_, entries), "Imported 0 new entries. Skipped 0 duplicates.");
}

}  // namespace
}  // namespace brishka::exchange
