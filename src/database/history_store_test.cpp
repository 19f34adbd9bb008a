// The history store on a real file: list aggregates and order, search, tags,
// duplicates, reads by id, edits, batch recipes and the transactional delete.
#include "database/test_db.h"

namespace brishka::database {
namespace {

using HistoryStore = testing::DbTest;

// The pointer refers into the given list, so it is valid only while that list lives and is not
// changed. A missing id gives null.
const PromptHistoryEntry* Find(const std::vector<PromptHistoryEntry>& list, std::int64_t id) {
  for (const auto& e : list)
    if (e.ID == id) return &e;
  return nullptr;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<std::int64_t> Ids(const std::vector<PromptHistoryEntry>& list) {
  std::vector<std::int64_t> ids;
  for (const auto& e : list) ids.push_back(e.ID);
  return ids;
}

// The entry with images has the older timestamp, 08:00 against 09:00, so it comes first only if
// its images count as activity.
TEST_F(HistoryStore, ListsAggregatesAndPreviews) {
  auto bare = AddEntry("no images yet");
  SetTime("prompt_history", "timestamp", bare, "2024-01-01 09:00:00");
  auto two = AddEntry("two images", {"b", "a"});
  SetTime("prompt_history", "timestamp", two, "2024-01-01 08:00:00");
  auto older = AddImage(two, "1024x1024/older.png", "LEHV6nWB2yk8");
  auto newer = AddImage(two, "1024x1024/newer.png", "");  // newest, without BlurHash
  SetTime("generated_images", "created_at", older, "2024-01-02 10:00:00");
  SetTime("generated_images", "created_at", newer, "2024-01-02 11:00:00");

  auto list = db_->GetPromptHistory();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(Ids(*list), (std::vector<std::int64_t>{two, bare}));

  const auto& e = (*list)[0];
  EXPECT_EQ(e.ImageCount, 2);
  EXPECT_EQ(e.LastGenerated, "2024-01-02T11:00:00Z");
  EXPECT_EQ(e.Timestamp, "2024-01-01T08:00:00Z");
  EXPECT_EQ(e.PreviewFilename, "1024x1024/newer.png");
  // The two previews may come from different images: the filename is the newest image's, while the
  // BlurHash comes from the older one because the newest has none.
  EXPECT_EQ(e.PreviewBlurHash, "LEHV6nWB2yk8");
  ASSERT_TRUE(e.Tags);
  std::vector<std::string> tags = *e.Tags;
  // GROUP_CONCAT promises no order here, so the tags are sorted before comparing.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(e.ParentID);

  const auto& b = (*list)[1];
  EXPECT_EQ(b.ImageCount, 0);
  EXPECT_EQ(b.LastGenerated, b.Timestamp);
  EXPECT_EQ(b.LastGenerated, "2024-01-01T09:00:00Z");
  EXPECT_EQ(b.PreviewFilename, "");
  EXPECT_EQ(b.PreviewBlurHash, "");
  // In a list an entry without tags has a present but empty tag list; a read by id leaves it
  // absent.
  ASSERT_TRUE(b.Tags);
  EXPECT_TRUE(b.Tags->empty());
  ASSERT_TRUE(b.BrandAnchorIDs);
  EXPECT_TRUE(b.BrandAnchorIDs->empty());
}

// The ten entries get times one second apart, from 00:00:00 to 00:00:09. Newest first, entry 0
// therefore lands at index 9, and that is the one edited and then given an image.
TEST_F(HistoryStore, ANewImageMovesItsEntryToTheTopAndAnEditDoesNot) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(AddEntry("entry " + std::to_string(i)));
    SetTime("prompt_history", "timestamp", ids.back(), fmt::format("2024-03-01 00:00:{:02}", i));
  }
  auto list = db_->GetPromptHistory();
  ASSERT_TRUE(list);
  auto tenth = (*list)[9].ID;
  ASSERT_EQ(tenth, ids[0]);

  ASSERT_TRUE(db_->UpdatePromptHistory(tenth, "edited", "m", 1, 1, 1, 1, "", 0, {}, false));
  EXPECT_EQ(db_->GetPromptHistory()->at(9).ID, tenth);

  AddImage(tenth, "new.png");  // created now, after every back-dated entry
  EXPECT_EQ(db_->GetPromptHistory()->at(0).ID, tenth);
}

TEST_F(HistoryStore, TheListIsCappedAtAHundredAndSearchIsNot) {
  auto raw = Raw();
  // One transaction around the loop makes the 101 inserts a single commit.
  raw.exec("BEGIN");
  for (int i = 0; i < 101; ++i) {
    SQLite::Statement q(raw, "INSERT INTO prompt_history (prompt, timestamp) VALUES (?, ?)");
    q.bind(1, "prompt " + std::to_string(i));
    // The first entry is the oldest; ids run in step with time.
    q.bind(2, fmt::format("2024-01-01 {:02}:{:02}:00", i / 60, i % 60));
    q.exec();
  }
  raw.exec("COMMIT");
  auto list = db_->GetPromptHistory();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 100u);
  // With 101 entries and a cap of 100, exactly the oldest one, id 1, has to be missing.
  EXPECT_EQ(Find(*list, 1), nullptr);
  EXPECT_EQ(list->front().ID, 101);
  auto all = db_->SearchPromptHistory("");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 101u);
}

// Each query is wrapped in "%" on both sides, so it may match anywhere in the prompt or the tags.
TEST_F(HistoryStore, SearchFollowsLikeSemantics) {
  auto cat = AddEntry("A Cat on a roof");
  auto tagged = AddEntry("dog", {"category"});
  auto abc = AddEntry("xyzabc");
  auto fifty = AddEntry("50 shades");
  auto percent = AddEntry("plain", {"50%"});
  auto accent = AddEntry("ÉCOLE");
  struct Case {
    std::string query;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"cat", {cat, tagged}},          // ASCII letters without case, tags too
      {"a_c", {cat, abc}},             // "_" stands for one character: "A C", "abc"
      {"50%", {fifty, percent}},       // "%" stands for any run
      {"école", {}},                   // non-ASCII letters compare exactly
      {"ÉCOLE", {accent}},
      {"roof", {cat}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    auto found = db_->SearchPromptHistory(c.query);
    ASSERT_TRUE(found) << found.error().Text();
    auto ids = Ids(*found);
    // Only membership is tested here. The expected lists are in order of creation, which is
    // ascending id order, so the found ids are sorted to match.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.want) << c.query;
  }
}

// The tag is stored as one row; it falls apart when the list splits the joined text at its commas.
TEST_F(HistoryStore, TagsWithCommasListAsSeveralTags) {
  auto id = AddEntry("p");
  ASSERT_TRUE(db_->AddTagToHistory(id, "red,blue"));
  auto list = db_->GetPromptHistory();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list->at(0).Tags, (std::vector<std::string>{"red", "blue"}));
}

// The first entry gets "sunset" and "shared", the second only "shared". Sorted by entry and then
// by tag, the rows at the end read "shared|sunset|shared", which also shows that no refused blank
// left a row.
TEST_F(HistoryStore, AddedTagsAreTrimmedAndBlankOnesRefused) {
  auto first = AddEntry("p");
  auto second = AddEntry("q");
  ASSERT_TRUE(db_->AddTagToHistory(first, "  sunset\t"));
  ASSERT_TRUE(db_->AddTagToHistories({first, second}, " shared "));
  for (const char* blank : {"", "   ", "\t\n"}) {
    auto one = db_->AddTagToHistory(first, blank);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().Text(), "tag cannot be empty");
    auto bulk = db_->AddTagToHistories({}, blank);
    ASSERT_FALSE(bulk) << "refused even with no entry to tag";
    EXPECT_EQ(bulk.error().Text(), "tag cannot be empty");
  }
  EXPECT_EQ(Raw().execAndGet("SELECT group_concat(tag, '|') FROM (SELECT tag FROM prompt_tags "
                             "ORDER BY prompt_history_id, tag)")
                .getString(),
            "shared|sunset|shared");
}

// Raw SQL is used to check the stored form itself, since the store's own reads would decode it.
TEST_F(HistoryStore, AddingSkipsEmptyAndRepeatedTagsAndStoresEmptyIdListsAsBrackets) {
  auto id = AddEntry("p", {"a", "", "a"});
  auto raw = Raw();
  EXPECT_EQ(raw.execAndGet("SELECT group_concat(tag, '|') FROM prompt_tags").getString(), "a");
  EXPECT_EQ(raw.execAndGet("SELECT brand_anchor_ids FROM prompt_history").getString(), "[]");
  EXPECT_EQ(raw.execAndGet("SELECT batch_vars FROM prompt_history").getString(), "");
  EXPECT_TRUE(raw.execAndGet("SELECT parent_id FROM prompt_history").isNull());

  CreateHistoryParams p;
  p.Prompt = "recipe";
  p.BrandAnchorIDs = {3, 7};
  p.ParentID = id;
  // The keys are given as z before a, but the stored text lists a first: the encoding orders them
  // by key, so equal maps give equal text.
  p.BatchVars = {{"z", {"1", "2"}}, {"a", {"x"}}};
  auto recipe = db_->AddPromptToHistory(p);
  ASSERT_TRUE(recipe);
  SQLite::Statement q(raw, "SELECT brand_anchor_ids, batch_vars, parent_id FROM prompt_history WHERE id = ?");
  q.bind(1, static_cast<int64_t>(*recipe));
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "[3,7]");
  EXPECT_EQ(q.getColumn(1).getString(), R"({"a":["x"],"z":["1","2"]})");
  // The parent id is checked in the table because reads through the store do not return it.
  EXPECT_EQ(q.getColumn(2).getInt64(), id);

  auto read = db_->GetPromptHistoryByID(*recipe);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->BatchVars, p.BatchVars);
  EXPECT_EQ(*read->BrandAnchorIDs, (std::vector<std::int64_t>{3, 7}));
  EXPECT_FALSE(read->ParentID);  // never read back
  EXPECT_FALSE(read->Tags);      // null from a read by id
}

// Damaged text in a column must not make the entry unreadable; it turns into an absent id list and
// an empty map.
TEST_F(HistoryStore, StoredTextThatIsNoJsonReadsAsNullIdsAndNoBatchVars) {
  auto id = AddEntry("p");
  {
    auto raw = Raw();
    // The UPDATE has no WHERE because the table holds just the one entry.
    raw.exec("UPDATE prompt_history SET brand_anchor_ids = 'not json', batch_vars = '{broken'");
  }
  auto e = db_->GetPromptHistoryByID(id);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->BrandAnchorIDs);
  EXPECT_TRUE(e->BatchVars.empty());
  // In JSON the absent id list becomes an explicit null, while empty batch variables drop their
  // key altogether.
  nlohmann::json j = *e;
  EXPECT_TRUE(j["brand_anchor_ids"].is_null());
  EXPECT_FALSE(j.contains("batch_vars"));
}

// Each case changes a fresh copy of the stored parameters, so a miss can be blamed on that one
// change. The second case alters several fields at once, since none of them takes part in the
// lookup.
TEST_F(HistoryStore, DuplicateLookupIsExact) {
  CreateHistoryParams p;
  p.Prompt = "A red fox";
  p.Model = "model-a";
  p.Seed = 7;
  p.Width = 512;
  // Descending on purpose, so that the "anchor order" case can pass the same ids the other way
  // round.
  p.BrandAnchorIDs = {2, 1};
  auto id = db_->AddPromptToHistory(p);
  ASSERT_TRUE(id);

  struct Case {
    const char* what;
    std::function<void(CreateHistoryParams&)> change;
    bool found;
  } cases[] = {
      {"same", [](auto&) {}, true},
      {"other width, steps, name, folder and tags",
       [](auto& c) {
         c.Width = 1024;
         c.NumInferenceSteps = 9;
         c.BrandAnchorName = "x";
         c.FolderID = 4;
         c.Tags = {"t"};
       },
       true},
      {"letter case of the prompt", [](auto& c) { c.Prompt = "A Red fox"; }, false},
      {"model", [](auto& c) { c.Model = "Model-a"; }, false},
      {"seed", [](auto& c) { c.Seed = -1; }, false},
      {"anchor order", [](auto& c) { c.BrandAnchorIDs = {1, 2}; }, false},
      {"entry type", [](auto& c) { c.EntryType = 2; }, false},
      {"batch anchors", [](auto& c) { c.BatchAnchors = true; }, false},
      {"negative prompt", [](auto& c) { c.NegativePrompt = "blurry"; }, false},
  };
  for (const auto& c : cases) {
    CreateHistoryParams q = p;
    c.change(q);
    auto found = db_->FindExactPromptHistory(q);
    ASSERT_TRUE(found) << c.what;
    // A lookup without a match succeeds with id 0, so both outcomes fit one comparison.
    EXPECT_EQ(*found, c.found ? *id : 0) << c.what;
  }
}

// The kept entry has one image and one tag of its own, so each count of 1 shows that the delete
// removed the rows of the other entry and no more.
TEST_F(HistoryStore, DeleteRemovesImagesTagsAndEntryAndIsIdempotent) {
  auto keep = AddEntry("keep", {"k"});
  AddImage(keep, "keep.png");
  auto gone = AddEntry("gone", {"x", "y"});
  for (int i = 0; i < 3; ++i) AddImage(gone, "gone" + std::to_string(i) + ".png");

  ASSERT_TRUE(db_->DeletePromptHistory(gone));
  auto raw = Raw();
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM generated_images").getInt(), 1);
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM prompt_tags").getInt(), 1);
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM prompt_history").getInt(), 1);
  auto missing = db_->GetPromptHistoryByID(gone);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "history entry not found");

  // The entry is already gone; a second delete must succeed and leave the remaining rows alone.
  ASSERT_TRUE(db_->DeletePromptHistory(gone));
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM generated_images").getInt(), 1);
}

// The images and tags are deleted before the trigger refuses the entry itself, so the counts of 1
// at the end can hold only if the rollback brought those rows back.
TEST_F(HistoryStore, AFailingDeleteLeavesEveryRow) {
  auto id = AddEntry("p", {"t"});
  AddImage(id, "a.png");
  {
    // A trigger makes the last statement of the transaction fail.
    auto raw = Raw();
    raw.exec("CREATE TRIGGER no_delete BEFORE DELETE ON prompt_history "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  auto r = db_->DeletePromptHistory(id);
  ASSERT_FALSE(r);
  // The text joins the store's own message for the failed step with the message raised by the
  // trigger.
  EXPECT_EQ(r.error().Text(), "failed to delete history entry: refused");
  auto raw = Raw();
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM generated_images").getInt(), 1);
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM prompt_tags").getInt(), 1);
}

// The edit gives each field its own value, so two swapped parameters in the long argument list
// would show up.
TEST_F(HistoryStore, EditsFolderMovesAndBatchRecipes) {
  auto id = AddEntry("p", {"t"});
  ASSERT_TRUE(
      db_->UpdatePromptHistory(id, "q", "m2", 10, 20, 30, 40, "Anchor", 5, {5, 6}, true, "fog"));
  ASSERT_TRUE(db_->UpdatePromptHistoryFolder(id, 77));  // the folder is not tested
  ASSERT_TRUE(db_->UpdatePromptHistory(999, "x", "x", 1, 1, 1, 1, "", 0, {}, false));  // no row: no error
  auto e = db_->GetPromptHistoryByID(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Prompt, "q");
  EXPECT_EQ(e->Model, "m2");
  EXPECT_EQ(e->Width, 10);
  EXPECT_EQ(e->Height, 20);
  EXPECT_EQ(e->NumInferenceSteps, 30);
  EXPECT_EQ(e->Seed, 40);
  EXPECT_EQ(e->BrandAnchorName, "Anchor");
  EXPECT_EQ(e->BrandAnchorID, 5);
  EXPECT_EQ(*e->BrandAnchorIDs, (std::vector<std::int64_t>{5, 6}));
  EXPECT_TRUE(e->BatchAnchors);
  EXPECT_EQ(e->NegativePrompt, "fog");
  EXPECT_EQ(e->FolderID, 77);

  EXPECT_EQ(*db_->FindBatchRecipe("q", 77), 0);  // no batch variables: no recipe
  ASSERT_TRUE(db_->UpdatePromptHistoryBatchVars(id, {{"color", {"red"}}}));
  // The same lookup gave 0 a moment ago; storing batch variables is what turned the entry into a
  // recipe.
  EXPECT_EQ(*db_->FindBatchRecipe("q", 77), id);
  EXPECT_EQ(*db_->FindBatchRecipe("q", 1), 0);
  ASSERT_TRUE(db_->UpdateBatchRecipe(id, "a {color} cat", {{"color", {"red", "blue"}}}));
  EXPECT_EQ(*db_->FindBatchRecipe("a {color} cat", 77), id);
  EXPECT_EQ(db_->GetPromptHistoryByID(id)->BatchVars.at("color").size(), 2u);
  // Still one entry: the update of id 999 did not create a row.
  EXPECT_EQ(*db_->CountPromptHistory(), 1);
}

// Quotes, SQL fragments, wildcards, backslashes and non-ASCII text must come back byte for byte,
// which holds because the values are bound and not spliced into the statements.
TEST_F(HistoryStore, InputTextRoundTripsUnchanged) {
  std::string longText(100000, 'x');
  longText += "'); DROP TABLE prompt_history; --";
  const std::string values[] = {
      "it's \"quoted\"", "100% _under_ %", "日本語のプロンプト 🎨", "Robert'); DROP TABLE folders;--",
      longText, "back\\slash",
  };
  for (const auto& v : values) {
    CreateHistoryParams p;
    p.Prompt = v;
    p.Model = v;
    p.NegativePrompt = v;
    p.Tags = {v};
    auto id = db_->AddPromptToHistory(p);
    ASSERT_TRUE(id) << id.error().Text();
    auto e = db_->GetPromptHistoryByID(*id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Prompt, v);
    EXPECT_EQ(e->Model, v);
    EXPECT_EQ(e->NegativePrompt, v);
    // Each value is a different prompt, so the lookup can find only the entry just added.
    EXPECT_EQ(*db_->FindExactPromptHistory(p), *id);
    // SQLite refuses LIKE patterns longer than 50,000 bytes; search the short ones.
    if (v.size() < 1000) {
      auto found = db_->SearchPromptHistory(v);
      ASSERT_TRUE(found);
      // A value with wildcards may match other entries too, so the test asks only that its own
      // entry is among the results, and checks that before following the pointer.
      ASSERT_NE(Find(*found, *id), nullptr);
      // None of the values contains a comma, so the whole text comes back as the first tag.
      EXPECT_EQ(Find(*found, *id)->Tags->at(0), v);
    }
    ASSERT_TRUE(db_->RemoveTagFromHistory(*id, v));
    ASSERT_TRUE(db_->AddBrandAnchor(v, v, v, false, true));
    ASSERT_TRUE(db_->CreateFolder(v));
  }
  auto anchors = db_->GetBrandAnchors();
  ASSERT_TRUE(anchors);
  ASSERT_EQ(anchors->size(), std::size(values));
  for (std::size_t i = 0; i < anchors->size(); ++i) EXPECT_EQ((*anchors)[i].Prompt, values[i]);
  // The list holds one folder more than this test creates, hence the added 1.
  EXPECT_EQ(db_->ListFolders()->size(), std::size(values) + 1);
}

}  // namespace
}  // namespace brishka::database
