// Image rows and statistics on a real file.
#include "database/test_db.h"

namespace brishka::database {
namespace {

using ImageStore = testing::DbTest;

// Writes one image with a value in each parameter and reads it back by id. Width and height
// differ, as do the two prompts, so a swapped bind or column index shows up as a mismatch.
TEST_F(ImageStore, RecordsAndReadsEveryField) {
  auto entry = AddEntry("p");
  CreateImageParams p;
  p.HistoryID = entry;
  p.Filename = "1024x768/abc.webp";
  p.BlurHash = "LKO2?U%2Tw=w";
  p.Width = 1024;
  p.Height = 768;
  p.GenerationTime = 1234;
  p.Model = "x/z-image-turbo:latest";
  p.NumInferenceSteps = 9;
  // Larger than 32 bits can hold (4294967295 at most), so a narrowing anywhere on the way to the
  // column and back would change it.
  p.Seed = 123456789012;
  p.IsRandomSeed = true;
  p.BrandAnchorID = 3;
  p.BrandAnchorIDs = {3, 4};
  p.UpscaleScale = 4;
  p.GenerationPrompt = "cinematic, a cat";
  p.NegativePrompt = "blurry, text";
  p.BatchValues = {{"color", "red"}, {"animal", "cat"}};
  auto id = db_->CreateGeneratedImage(p);
  ASSERT_TRUE(id) << id.error().Text();

  auto g = db_->GetImage(*id);
  ASSERT_TRUE(g) << g.error().Text();
  EXPECT_EQ(g->PromptHistoryID, entry);
  EXPECT_EQ(g->Filename, p.Filename);
  EXPECT_EQ(g->BlurHash, p.BlurHash);
  EXPECT_EQ(g->Width, 1024);
  EXPECT_EQ(g->Height, 768);
  EXPECT_EQ(g->GenerationTime, 1234);
  EXPECT_EQ(g->Model, p.Model);
  EXPECT_EQ(g->NumInferenceSteps, 9);
  EXPECT_EQ(g->Seed, 123456789012);
  EXPECT_TRUE(g->IsRandomSeed);
  EXPECT_EQ(g->BrandAnchorID, 3);
  EXPECT_EQ(*g->BrandAnchorIDs, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(g->UpscaleScale, 4);
  EXPECT_EQ(g->GenerationPrompt, p.GenerationPrompt);
  EXPECT_EQ(g->NegativePrompt, p.NegativePrompt);
  EXPECT_EQ(g->BatchValues, p.BatchValues);
  EXPECT_TRUE(g->CreatedAt.ends_with("Z")) << g->CreatedAt;
  // The time comes from the insert itself, so only its shape can be checked: 10 characters of
  // date, "T", 8 of time and "Z" make 20.
  EXPECT_EQ(g->CreatedAt.size(), 20u);
  // Looks at the column's text directly, past the decoder. The keys are sorted, so "animal" comes
  // first although "color" was given first.
  EXPECT_EQ(Raw().execAndGet("SELECT batch_values FROM generated_images").getString(),
            R"({"animal":"cat","color":"red"})");

  nlohmann::json j = *g;
  EXPECT_TRUE(j["tags"].is_null());
  EXPECT_EQ(j["base64"], "");
  EXPECT_EQ(j["batch_values"]["color"], "red");
  EXPECT_EQ(j["negative_prompt"], "blurry, text");
}

TEST_F(ImageStore, AnImageWithoutEntryIdsOrBatchValues) {
  AddEntry("p");
  auto id = AddImage(0, "loose.png");
  auto g = db_->GetImage(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->PromptHistoryID, 0);
  // GetImage reports 0 for NULL, so only the raw column shows that NULL was stored.
  EXPECT_TRUE(Raw().execAndGet("SELECT prompt_history_id FROM generated_images").isNull());
  nlohmann::json j = *g;
  // The absent id list was stored as "[]" and therefore reads as an empty list, not as null.
  EXPECT_EQ(j["brand_anchor_ids"], nlohmann::json::array());
  EXPECT_FALSE(j.contains("batch_values"));
  // In SQL, NULL = 0 is not true, so asking for id 0 does not collect the images without an entry.
  EXPECT_TRUE(db_->GetImagesForHistoryID(0)->empty());
  EXPECT_TRUE(db_->GetImagesForHistoryID(1)->empty());
}

TEST_F(ImageStore, ImagesOfAnEntryListNewestFirst) {
  auto entry = AddEntry("p");
  auto other = AddEntry("q");
  std::int64_t ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = AddImage(entry, "img" + std::to_string(i) + ".png");
    // Inserts made in the same second would tie on created_at and leave the order to the id. Fixed
    // times one second apart also make the exact text checked below known.
    SetTime("generated_images", "created_at", ids[i], fmt::format("2024-02-02 10:00:0{}", i));
  }
  // Must stay out of the list, which shows that the query filters by entry.
  AddImage(other, "other.png");
  auto list = db_->GetImagesForHistoryID(entry);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, ids[2]);
  EXPECT_EQ((*list)[1].ID, ids[1]);
  EXPECT_EQ((*list)[2].ID, ids[0]);
  EXPECT_EQ((*list)[0].CreatedAt, "2024-02-02T10:00:02Z");
  EXPECT_TRUE((*list)[0].BatchValues.empty());
}

TEST_F(ImageStore, MissingRowsAndNullsInPlainColumns) {
  auto missing = db_->GetImage(42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "failed to get image: sql: no rows in result set");
  ASSERT_TRUE(db_->DeleteGeneratedImage(42));  // no row: no error

  auto entry = AddEntry("p");
  auto id = AddImage(entry, "a.png");
  // Written past the store, whose int parameter cannot express a missing width.
  Raw().exec("UPDATE generated_images SET width = NULL");
  auto read = db_->GetImage(id);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Text().starts_with("failed to get image: ")) << read.error().Text();
  // The same damaged row gives another prefix here: the step succeeds and reading the row fails,
  // which the list reports as a scan error, while GetImage has one prefix for both.
  auto list = db_->GetImagesForHistoryID(entry);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Text().starts_with("failed to scan image: ")) << list.error().Text();
}

// Checks the zeros of an empty table first, then adds two images without an entry, which must
// count like any other.
TEST_F(ImageStore, StatisticsCountEveryRow) {
  auto empty = db_->GetAllTimeStatistics();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->TotalImages, 0);
  EXPECT_EQ(empty->TotalProcessingMs, 0);
  EXPECT_EQ(*db_->CountAllImages(), 0);

  for (std::int64_t ms : {1200, 800}) {
    CreateImageParams p;
    p.Filename = "f.png";
    p.GenerationTime = ms;
    ASSERT_TRUE(db_->CreateGeneratedImage(p));
  }
  auto stats = db_->GetAllTimeStatistics();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->TotalImages, 2);
  EXPECT_EQ(stats->TotalProcessingMs, 2000);
  EXPECT_EQ(*db_->CountAllImages(), 2);
  // The dump is compact with sorted keys, so the whole text can be compared.
  EXPECT_EQ(nlohmann::json(*stats).dump(), R"({"total_images":2,"total_processing_ms":2000})");

  // Relies on a fresh table numbering its rows from 1.
  ASSERT_TRUE(db_->DeleteGeneratedImage(1));
  EXPECT_EQ(*db_->CountAllImages(), 1);
}

}  // namespace
}  // namespace brishka::database
