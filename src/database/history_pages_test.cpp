// The paged history reads against the full ones on a real file: the first page is the
// list, walking every page gives the full order once (over ties and deletions between
// pages), and the trigram search gives exactly the LIKE matches, also after edits.
#include <nlohmann/json.hpp>

#include "database/test_db.h"

namespace brishka::database {
namespace {


class HistoryPages : public testing::DbTest {
 protected:
  // 130 entries in groups that share a time, some with images that share a time too.
  void FillWithTies() {
    for (int i = 0; i < 130; ++i) {
      auto id = AddEntry(fmt::format("entry {}", i), {fmt::format("t{}", i % 4)});
      SetTime("prompt_history", "timestamp", id, fmt::format("2024-01-01 00:00:{:02}", i / 10));
      if (i % 3 == 0) {
        auto image = AddImage(id, fmt::format("{}.png", i), "LEHV6nWB2yk8");
        SetTime("generated_images", "created_at", image, fmt::format("2024-02-01 00:00:{:02}", i / 20));
      }
    }
  }

  // Prompts and tags for the search table: ASCII and non-ASCII case, LIKE wildcards in
  // the text, tags that join into a longer text, and a long prompt.
  void FillForSearch() {
    AddEntry("A cat on a mat", {"pets", "Indoor"});
    AddEntry("CATHEDRAL at night", {"architecture"});
    AddEntry("Über den Wolken", {"straße", "ÄRGER"});
    AddEntry("über alles, leise", {"Straße"});
    AddEntry("sale 50% off_today", {"promo_code"});
    AddEntry("東京の夜景", {"日本", "夜"});
    AddEntry("Ночной город", {"город"});
    AddEntry("<b>markup</b> & \"quotes\"", {"<i>tag</i>"});
    AddEntry("plain words only", {});
    AddEntry("tags join", {"alpha", "beta"});
    AddEntry(std::string(10000, 'x') + " needle", {"long"});
    AddEntry("ab", {"c"});
  }
};

std::vector<std::int64_t> Ids(const std::vector<PromptHistoryEntry>& list) {
  std::vector<std::int64_t> ids;
  for (const auto& e : list) ids.push_back(e.ID);
  return ids;
}

// Every page of one read, `limit` at a time; `between` runs after each page.
std::vector<std::int64_t> Walk(const std::function<Result<PromptHistoryPage>(const std::string&)>& read,
                               const std::function<void()>& between = {}) {
  std::vector<std::int64_t> ids;
  std::string cursor;
  for (int pages = 0; pages < 1000; ++pages) {
    auto page = read(cursor);
    EXPECT_TRUE(page) << page.error().Text();
    if (!page) break;
    for (const auto& e : page->Entries) ids.push_back(e.ID);
    if (page->NextCursor.empty()) break;
    EXPECT_FALSE(page->Entries.empty());
    cursor = page->NextCursor;
    if (between) between();
  }
  return ids;
}

std::vector<std::int64_t> WalkList(Database& db, int limit) {
  return Walk([&](const std::string& c) { return db.GetPromptHistoryPage(c, limit); });
}

std::vector<std::int64_t> WalkSearch(Database& db, const std::string& q, int limit) {
  return Walk([&](const std::string& c) { return db.SearchPromptHistoryPage(q, c, limit); });
}

// The full order: the uncapped search of the empty term matches every entry.
std::vector<std::int64_t> FullOrder(Database& db) { return Ids(db.SearchPromptHistory("").value()); }

TEST_F(HistoryPages, FirstPageIsTheListAndEveryPageSizeWalksTheFullOrderOnce) {
  FillWithTies();
  auto list = db_->GetPromptHistory();
  ASSERT_TRUE(list);
  auto first = db_->GetPromptHistoryPage("", 100);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(nlohmann::json(first->Entries), nlohmann::json(*list));
  EXPECT_FALSE(first->NextCursor.empty());
  // The same entries, in the same order, as working out every entry's activity gives.
  auto computed = db_->SearchPromptHistory("").value();
  ASSERT_GE(computed.size(), 100u);
  computed.resize(100);
  EXPECT_EQ(nlohmann::json(*list), nlohmann::json(computed));

  auto full = FullOrder(*db_);
  ASSERT_EQ(full.size(), 130u);
  auto all = db_->GetAllPromptHistory();
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(nlohmann::json(*all), nlohmann::json(db_->SearchPromptHistory("").value()));
  for (int limit : {1, 7, 10, 100, 129, 130, kMaxHistoryPage}) EXPECT_EQ(WalkList(*db_, limit), full) << limit;
}

TEST_F(HistoryPages, EntriesDeletedBetweenPagesAreSkippedAndNothingRepeats) {
  FillWithTies();
  auto full = FullOrder(*db_);
  // After each page of 10: delete the page's last entry (the one the cursor names) and
  // the entry that would come next.
  std::vector<std::int64_t> deleted;
  std::int64_t last = 0;
  auto walked = Walk(
      [&](const std::string& c) {
        auto page = db_->GetPromptHistoryPage(c, 10);
        if (page && !page->Entries.empty()) last = page->Entries.back().ID;
        return page;
      },
      [&] {
        auto now = FullOrder(*db_);
        auto at = std::find(now.begin(), now.end(), last);
        ASSERT_NE(at, now.end());
        ASSERT_NE(at + 1, now.end());
        for (auto id : {*at, *(at + 1)}) {
          ASSERT_TRUE(db_->DeletePromptHistory(id));
          deleted.push_back(id);
        }
      });
  // Each page's last entry was shown before it went; the one after it never is.
  std::vector<std::int64_t> expected;
  for (auto id : full) {
    auto d = std::find(deleted.begin(), deleted.end(), id);
    if (d == deleted.end() || (d - deleted.begin()) % 2 == 0) expected.push_back(id);
  }
  EXPECT_EQ(walked, expected);
  EXPECT_GE(deleted.size(), 20u);
}

const char* const kTerms[] = {
    "",          "a",        "A",     "ab",        "at",       "cat",     "CAT",     "Cat",
    "athe",      "mat",      "ü",     "Ü",         "über",     "Über",    "ÜBER",    "straße",
    "STRASSE",   "Straße",   "äRGER", "ärger",     "ÄRG",      "%",       "_",       "50%",
    "% off",     "off_",     "o_f",   "%cat%",     "c%t",      "c_t",     "promo_c", "東京",
    "夜",        "の夜景",   "город", "ГОРОД",     "ночной",   "<b>",     "</i>",    "\"quotes\"",
    "& ",        "alpha,be", "a,b",   "pha,beta",  "needle",   "xxx",     "xxxxxxx", "nothing here",
    "plain",     "y",        "eta",   "ab,",       "in",       "INDOOR",  "oor",
};

TEST_F(HistoryPages, SearchPagesGiveExactlyTheLikeMatches) {
  FillForSearch();
  for (const char* term : kTerms) {
    auto like = db_->SearchPromptHistory(term);
    ASSERT_TRUE(like) << term;
    EXPECT_EQ(WalkSearch(*db_, term, 2), Ids(*like)) << "term: " << term;
    auto first = db_->SearchPromptHistoryPage(term, "", 100);
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(nlohmann::json(first->Entries), nlohmann::json(*like)) << "term: " << term;
  }
}

// A search first walks a stretch of the list (twenty entries per entry of the page)
// and turns to the index when the page is not full there. Terms of every density, on
// pages of two (a 60-entry stretch over 300 entries), give the LIKE matches whichever
// way each page was found.
TEST_F(HistoryPages, SearchPagesAreTheSameWhetherTheWalkOrTheIndexFoundThem) {
  for (int i = 0; i < 300; ++i) {
    std::string prompt = fmt::format("entry {}", i);
    if (i % 2 == 0) prompt += " dense";
    if (i % 25 == 0) prompt += " sparse";
    if (i == 7 || i == 150 || i == 298) prompt += " rare";
    AddEntry(prompt, {i % 50 == 0 ? "tagged" : "other"});
  }
  for (const char* term : {"dense", "sparse", "rare", "tagged", "entry", "missing"}) {
    auto like = db_->SearchPromptHistory(term);
    ASSERT_TRUE(like) << term;
    EXPECT_EQ(WalkSearch(*db_, term, 2), Ids(*like)) << "term: " << term;
  }
}

TEST_F(HistoryPages, TheSideTablesFollowEveryChange) {
  FillForSearch();
  auto list = db_->GetPromptHistory().value();
  std::int64_t cat = list.back().ID, cathedral = list[list.size() - 2].ID;
  ASSERT_TRUE(db_->UpdatePromptHistory(cat, "a dog on a rug", "m", 1, 1, 1, 1, "", 0, {}, false));
  ASSERT_TRUE(db_->AddTagToHistory(cathedral, "gothic"));
  ASSERT_TRUE(db_->RemoveTagFromHistory(cathedral, "architecture"));
  ASSERT_TRUE(db_->UpdateBatchRecipe(list[0].ID, "batch {subject}", {}));
  auto image = AddImage(cathedral, "new.png");
  SetTime("generated_images", "created_at", image, "2030-01-01 00:00:00");
  ASSERT_TRUE(db_->DeletePromptHistory(list[3].ID));

  auto full = FullOrder(*db_);
  EXPECT_EQ(full.front(), cathedral);  // its new image is the latest activity
  EXPECT_EQ(WalkList(*db_, 3), full);
  for (const char* term : {"cat", "dog", "rug", "gothic", "architecture", "batch", "subject"})
    EXPECT_EQ(WalkSearch(*db_, term, 2), Ids(db_->SearchPromptHistory(term).value())) << term;

  ASSERT_TRUE(db_->DeleteGeneratedImage(image));
  EXPECT_EQ(WalkList(*db_, 3), FullOrder(*db_));
}

TEST_F(HistoryPages, AFileWithoutTheSideTablesGetsThemFilledOnOpening) {
  FillWithTies();
  FillForSearch();
  ASSERT_TRUE(db_->Close());
  {
    auto raw = Raw();
    raw.exec("DROP TABLE history_activity");
    raw.exec("DROP TABLE history_search");
  }
  ::testing::internal::CaptureStdout();
  auto reopened = Database::Open({.file = file_});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reopened) << reopened.error().Text();
  db_ = std::move(*reopened);
  EXPECT_EQ(WalkList(*db_, 50), FullOrder(*db_));
  for (const char* term : {"entry 1", "über", "t3", "alpha,be"})
    EXPECT_EQ(WalkSearch(*db_, term, 4), Ids(db_->SearchPromptHistory(term).value())) << term;
}

TEST_F(HistoryPages, RefusesBadCursorsAndPageSizes) {
  AddEntry("one");
  struct Case {
    std::string cursor;
    int limit;
    const char* error;
  };
  const Case cases[] = {
      {"", 0, "page size must be between 1 and 500"},
      {"", kMaxHistoryPage + 1, "page size must be between 1 and 500"},
      {"nonsense", 10, "invalid history cursor"},
      {"12", 10, "invalid history cursor"},
      {"12:", 10, "invalid history cursor"},
      {"x:t2024", 10, "invalid history cursor"},
      {"12:q2024", 10, "invalid history cursor"},
      {"12:i12a", 10, "invalid history cursor"},
      {"12:r", 10, "invalid history cursor"},
  };
  for (const auto& c : cases) {
    auto page = db_->GetPromptHistoryPage(c.cursor, c.limit);
    ASSERT_FALSE(page) << c.cursor;
    EXPECT_EQ(page.error().Text(), c.error) << c.cursor;
    EXPECT_FALSE(db_->SearchPromptHistoryPage("one", c.cursor, c.limit)) << c.cursor;
  }
  // A cursor past every entry gives an empty last page; any stored kind is accepted.
  for (const char* cursor : {"1:t0000", "1:i0", "1:r-1.5", "1:t'); DROP TABLE prompt_history; --"}) {
    auto page = db_->GetPromptHistoryPage(cursor, 10);
    ASSERT_TRUE(page) << page.error().Text();
    EXPECT_TRUE(page->Entries.empty()) << cursor;
    EXPECT_TRUE(page->NextCursor.empty());
  }
  EXPECT_EQ(db_->CountPromptHistory().value(), 1);
}

TEST_F(HistoryPages, CountsEntriesPerFolder) {
  EXPECT_TRUE(db_->CountHistoryByFolder().value().empty());
  for (auto folder : {1, 3, 3, 1, 3, 7}) {
    auto id = AddEntry("e");
    ASSERT_TRUE(db_->UpdatePromptHistoryFolder(id, folder));
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> counts;
  auto read = db_->CountHistoryByFolder();
  ASSERT_TRUE(read) << read.error().Text();
  for (const auto& c : *read) counts.emplace_back(c.FolderID, c.Count);
  EXPECT_EQ(counts, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {3, 3}, {7, 1}}));
}

}  // namespace
}  // namespace brishka::database
