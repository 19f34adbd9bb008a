// The library's reads and deletions over the real database and image writer, with rows
// as an import could leave them (names that lead out of the image folder, missing files).
#include "backend/library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "database/database.h"
#include "imaging/manager.h"
#include "imaging/test_support.h"
#include "ports/adapters.h"
#include "support/temp_home.h"

namespace brishka::backend {
namespace {

namespace fs = std::filesystem;
using imaging::testing::WriteAll;

// Gives each test its own database and image folder inside a temporary home. Members are
// initialised in the order they are declared, so `home` must stay before `imageDir`, and `ctx` and
// `imageDir` before `images`, which is built from both. Entry and Image add rows only; a test that
// needs a file on disk writes it with WriteAll.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `db` and
    // `library` without checking them.
    auto opened = database::Database::Open({.file = home.path() / "library.db"});
    ASSERT_TRUE(opened) << opened.error().Text();
    db = std::move(*opened);
    library = std::make_unique<Library>(db, std::make_shared<ports::ImagingAdapter>(images));
  }
  // Sets the model and folder 1 for every entry, over whatever the caller passed; the folder count
  // in the last test relies on this.
  std::int64_t Entry(database::CreateHistoryParams entry) {
    entry.Model = "m";
    entry.FolderID = 1;
    return *db->AddPromptToHistory(entry);
  }
  // Creates no file for `name`, which is how the tests get rows whose file is missing.
  std::int64_t Image(std::int64_t entry, const std::string& name,
                     const std::string& generationPrompt = "",
                     database::BatchValuesMap values = {}) {
    database::CreateImageParams row;
    row.HistoryID = entry;
    row.Filename = name;
    row.Model = "m";
    row.GenerationPrompt = generationPrompt;
    row.BatchValues = std::move(values);
    return *db->CreateGeneratedImage(row);
  }

  testing::TempHome home;
  fs::path imageDir = home.path() / "images";
  core::Context ctx = core::Context::WithCancel(core::Context::Background());
  imaging::Manager images{ctx, std::make_shared<config::ImageFolder>(imageDir.string())};
  std::shared_ptr<database::Database> db;
  std::unique_ptr<Library> library;
};

// Checks which source GetImageDetails takes batch values from, with three images that belong to
// one recipe with a single variable.
TEST_F(LibraryTest, ImageDetailsDeriveBatchValuesFromTheRecipe) {
  database::CreateHistoryParams recipe;
  recipe.Prompt = "a $color$ car";
  recipe.BatchVars = {{"color", {"red", "blue"}}};
  const auto recipeID = Entry(recipe);

  struct Case {
    std::string generationPrompt;
    database::BatchValuesMap own;
    database::BatchValuesMap values;
    bool derived;
  };
  // The third case sets a prompt that says red against a stored value of blue: blue must win and
  // must not be marked as derived.
  const Case cases[] = {
      {"a red car", {}, {{"color", "red"}}, true},
      {"a red bicycle", {}, {}, false},                                // the prompts do not fit
      {"a red car", {{"color", "blue"}}, {{"color", "blue"}}, false},  // the image's own
  };
  for (const auto& c : cases) {
    auto id = Image(recipeID, "32x32/missing.png", c.generationPrompt, c.own);
    auto d = library->GetImageDetails(id);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->BatchValues, c.values) << c.generationPrompt;
    EXPECT_EQ(d->BatchValuesDerived, c.derived) << c.generationPrompt;
    // The entry's prompt keeps its variable, while the image's prompt is the text with the value
    // filled in.
    EXPECT_EQ(d->Prompt, "a $color$ car");
    EXPECT_EQ(d->GenerationPrompt, c.generationPrompt);
    EXPECT_EQ(d->ImageURL, "/images/32x32/missing.png");
    EXPECT_EQ(d->Path, (imageDir / "32x32/missing.png").string());
    EXPECT_EQ(d->FileSize, 0) << "the file does not exist";
  }
}

// Rows whose names lead out of the image folder (by "..", by a link, by a leading "/")
// are shown but never opened or removed.
TEST_F(LibraryTest, NamesThatLeaveTheImageFolderAreNeverOpenedOrRemoved) {
  // The two files differ in length, 5 bytes inside and 7 outside, so a reported size of 7 would
  // show that the outside file had been read.
  WriteAll(imageDir / "8x8/a.png", "12345");
  WriteAll(home.path() / "outside.png", "SECRET!");
  // Makes "link/outside.png" lead out of the folder without any ".." in the name, which a check of
  // the text alone would miss.
  fs::create_directory_symlink(home.path(), imageDir / "link");
  const auto entry = Entry({.Prompt = "p"});
  struct Case {
    std::string name;
    std::int64_t size;  // what the list reports
  };
  // "8x8/../../outside.png" climbs out of 8x8 and then out of the image folder. The last name
  // stays inside and gives 0 only because its file does not exist.
  const Case cases[] = {{"8x8/a.png", 5},
                        {"../outside.png", 0},
                        {"link/outside.png", 0},
                        {"8x8/../../outside.png", 0},
                        {"8x8/gone.png", 0}};
  for (const auto& c : cases) Image(entry, c.name);

  auto listed = library->GetImagesForHistoryID(entry);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), std::size(cases));
  for (const auto& image : *listed) {
    // Rows are matched by name, so the test does not depend on the order in which the store lists
    // them.
    auto c = std::find_if(std::begin(cases), std::end(cases),
                          [&](const Case& c) { return c.name == image.Filename; });
    // Must stay fatal, since `c` is dereferenced right after it.
    ASSERT_NE(c, std::end(cases)) << image.Filename;
    EXPECT_EQ(image.FileSize, c->size) << c->name;
    EXPECT_EQ(image.ImageURL, "/images/" + c->name);
    // The single read and the list must show the same path for the same row.
    auto one = library->GetImage(image.ID);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->Path, image.Path);
  }

  // One row alone: its row goes, the file outside stays.
  auto escaping = Image(entry, "../outside.png");
  // Succeeds although the file is not removed: a name that leads outside must not keep its row
  // from being deleted.
  ASSERT_TRUE(library->DeleteSingleImage(escaping));
  EXPECT_FALSE(db->GetImage(escaping));
  // The whole entry: the file inside goes, every file outside stays, the rows go.
  ASSERT_TRUE(library->DeletePromptHistory(entry));
  EXPECT_FALSE(fs::exists(imageDir / "8x8/a.png"));
  EXPECT_TRUE(fs::exists(home.path() / "outside.png"));
  EXPECT_FALSE(db->GetPromptHistoryByID(entry));
  // Asking for the images of a deleted entry is not an error; it gives an empty list, unlike the
  // lookup of the entry itself.
  auto after = library->GetImagesForHistoryID(entry);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

// Shows that the two totals come from different places: the count from the database, the bytes
// from the folder.
TEST_F(LibraryTest, TotalImageStatsCountRowsAndFileBytes) {
  const auto entry = Entry({.Prompt = "p"});
  Image(entry, "8x8/a.png");
  // Adds to the image count but not to the bytes.
  Image(entry, "8x8/gone.png");
  WriteAll(imageDir / "8x8/a.png", "12345");
  WriteAll(imageDir / "16x16/stray.webp", "123");  // every file counts, with a row or not
  auto stats = library->GetTotalImageStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->TotalImages, 2);
  // 5 bytes of a.png and 3 of the stray file.
  EXPECT_EQ(stats->TotalSizeBytes, 8);

  // The database lies beside the image folder, not in it, so the two rows survive and only the
  // bytes drop to 0.
  fs::remove_all(imageDir);  // a missing folder counts as empty
  stats = library->GetTotalImageStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->TotalImages, 2);
  EXPECT_EQ(stats->TotalSizeBytes, 0);
  EXPECT_EQ(stats->TotalProcessingMs, 0);
}

// Five entries read two at a time arrive as pages of 2, 2 and 1, and together they must equal the
// whole list.
TEST_F(LibraryTest, HistoryListsAndPagesAgree) {
  for (int i = 0; i < 5; ++i) Entry({.Prompt = "entry " + std::to_string(i)});
  auto all = library->GetHistory();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);
  std::vector<std::int64_t> paged;
  std::string cursor;
  // The loop tests the cursor at its end because an empty cursor means the top of the list on the
  // way in and no further page on the way out.
  do {
    auto page = library->GetHistoryPage(cursor, 2);
    ASSERT_TRUE(page) << page.error().Text();
    for (const auto& d : page->Items) paged.push_back(d.ID);
    cursor = page->NextCursor;
  } while (!cursor.empty());
  std::vector<std::int64_t> listed;
  for (const auto& d : *all) listed.push_back(d.ID);
  // Comparing the ids in sequence catches a skipped entry, a repeated one and a wrong order alike.
  EXPECT_EQ(paged, listed);
  auto found = library->SearchHistory("entry 3");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().Prompt, "entry 3");
  auto counts = library->CountHistoryByFolder();
  ASSERT_TRUE(counts);
  // Entry puts everything in folder 1, so a single count must hold all five.
  ASSERT_EQ(counts->size(), 1u);
  EXPECT_EQ(counts->front().Count, 5);
}

}  // namespace
}  // namespace brishka::backend
