/*
 * Runs the importer end to end on a temporary home that holds a source folder, an image folder and
 * a SQLite file. A test writes small generated images into the source folder, or encodes them as
 * uploads, and hands them to the importer. It then compares the returned tallies with what landed
 * in the database and, in the folder test, on disk. The database is read both through the
 * importer's own handle and through a second connection to the same file. Repeated imports within
 * a test build on the rows the earlier ones left.
 */
#include "library/importer.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "config/image_folder.h"
#include "core/base64.h"
#include "core/context.h"
#include "core/timefmt.h"
#include "database/database.h"
#include "imaging/manager.h"
#include "metadata/test_files.h"
#include "support/temp_home.h"

namespace brishka::library {
namespace {

namespace fs = std::filesystem;
using metadata::testing::Png;
using metadata::testing::TextChunk;

// The text is part of the file's bytes, so two files with different text hash differently and
// never count as duplicates of each other.
std::string WebUIPng(const std::string& text) { return Png({TextChunk("parameters", text)}); }

class ImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    // Opened between the capture calls, so whatever it prints to standard output is swallowed.
    auto opened = database::Database::Open({.file = home_.path() / "test.db"});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    importer_ = std::make_unique<Importer>(db_, manager_);
  }

  // A sibling of Images(), not a folder below it: ImportFolder refuses a source that lies inside
  // the image folder.
  fs::path Source() const { return home_.path() / "from"; }
  fs::path Images() const { return home_.path() / "images"; }

  void Put(const std::string& name, std::string_view data,
           fs::file_time_type when = fs::file_time_type::clock::now()) {
    fs::create_directories((Source() / name).parent_path());
    imaging::testing::WriteAll(Source() / name, data);
    // Set after the write, which would otherwise leave the current time on the file.
    fs::last_write_time(Source() / name, when);
  }

  // A folder with two images of one prompt (one in a subfolder), a copy of the first,
  // a JPEG of another prompt, junk under an image name, a PNG cut short, a GIF, a
  // text file and a link to an image outside.
  void PutMixedFolder() {
    const std::string cat = WebUIPng("a cat\nNegative prompt: dogs\nSteps: 20, Seed: 5, Model: m1");
    Put("a.png", cat, kWhen);
    // Same bytes and same time as a.png, so the checks hold whichever of the two the walk meets
    // first; directory order is not fixed.
    Put("copy of a.png", cat, kWhen);
    Put("sub/deeper/b.png", WebUIPng("a cat\nSteps: 30, Seed: 6, Model: m1"));
    Put("c.jpg", metadata::testing::Jpeg(metadata::testing::Exif(
                     false, {}, {metadata::testing::UserComment(metadata::testing::UnicodeComment(
                                    "a dog\nSteps: 4, Model: m2", false))})));
    Put("junk.png", "this is no picture at all");
    // The cut is at the end, so the PNG signature survives: the file gets past the format check
    // and is turned down only when it is decoded.
    Put("sub/cut.png", cat.substr(0, cat.size() - 30));
    Put("anim.gif", "GIF89a\x01\x01\x01\x01;");
    Put("notes.txt", "prompts I liked");
    imaging::testing::WriteAll(home_.path() / "outside.png", WebUIPng("outside\nSteps: 1"));
    fs::create_symlink(home_.path() / "outside.png", Source() / "link.png");
  }

  // Opens a connection of its own for each call, so it sees only committed rows. The query must
  // yield a row; its first column is the answer.
  std::int64_t Count(const char* sql) {
    SQLite::Database raw((home_.path() / "test.db").string());
    return raw.execAndGet(sql).getInt64();
  }

  // 400 days back, so an image dated by the time of import instead of by its file cannot pass the
  // date check.
  static inline const fs::file_time_type kWhen =
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

  // Declared first because folder_ builds its path from it. The order below matters too: importer_
  // keeps a reference to manager_, so it comes later and is destroyed earlier.
  testing::TempHome home_;
  std::shared_ptr<config::ImageFolder> folder_ = std::make_shared<config::ImageFolder>(Images().string());
  imaging::Manager manager_{core::Context::Background(), folder_};
  std::shared_ptr<database::Database> db_;
  std::unique_ptr<Importer> importer_;
};

TEST_F(ImporterTest, ImportsAFolderTreeOnceAndListsWhatItSkips) {
  PutMixedFolder();
  const std::string original = imaging::testing::ReadAll(Source() / "a.png");
  std::vector<ImportProgress> seen;
  auto result = importer_->ImportFolder(Source(), [&](const ImportProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(result) << result.error().Text();

  // Seven image files: 3 imported, 1 duplicate, 3 skipped. Four good files are fewer than
  // kImportBatch, so the copy is caught by the hashes of the pending batch, before any row exists.
  EXPECT_EQ(result->imported, 3);
  EXPECT_EQ(result->duplicates, 1);
  std::map<std::string, std::string> skipped;
  for (const auto& s : result->skipped) skipped[s.file] = s.reason;
  EXPECT_EQ(skipped.size(), 3u) << nlohmann::json(*result).dump();
  EXPECT_EQ(skipped["junk.png"], "not an image file");
  EXPECT_NE(skipped["sub/cut.png"].find("does not decode"), std::string::npos) << skipped["sub/cut.png"];
  EXPECT_NE(skipped["anim.gif"].find("unsupported image format"), std::string::npos);
  ASSERT_EQ(seen.size(), 7u);  // the image files, not the text file nor the link
  EXPECT_EQ(seen.back().done, 7);
  EXPECT_EQ(seen.back().total, 7);

  // Two entries: the cat's two images joined, each tagged "imported" and "webui".
  EXPECT_EQ(Count("SELECT COUNT(*) FROM prompt_history"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM generated_images"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM generated_images g JOIN prompt_history p ON p.id = "
                  "g.prompt_history_id WHERE p.prompt = 'a cat' AND p.model = 'm1'"),
            2);
  // Two entries with two tags each. The second cat image joins its entry without adding tag rows;
  // tags per image would give 6.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM prompt_tags WHERE tag IN ('imported', 'webui')"), 4);
  // The first file's own date is its image's date, and its entry's.
  auto catImages = db_->GetImagesForHistoryID(Count("SELECT id FROM prompt_history WHERE prompt = 'a cat'"));
  ASSERT_TRUE(catImages);
  const auto mtime = fs::file_time_type::clock::to_sys(kWhen);
  // Relies on the list running from newest to oldest: b.png carries the time it was written, a.png
  // the one 400 days back.
  const auto oldest = catImages->back();
  // The time column holds whole seconds, so the file's finer time is rounded down before
  // comparing.
  EXPECT_EQ(oldest.CreatedAt, core::FormatUTC(std::chrono::floor<std::chrono::seconds>(mtime)));
  EXPECT_EQ(oldest.Seed, 5);
  EXPECT_EQ(oldest.NegativePrompt, "dogs");
  EXPECT_EQ(oldest.NumInferenceSteps, 20);
  EXPECT_FALSE(oldest.BlurHash.empty());
  // The copy is the file byte for byte, with its thumbnails; the original is untouched.
  EXPECT_EQ(imaging::testing::ReadAll(Images() / oldest.Filename), original);
  EXPECT_EQ(imaging::testing::ReadAll(Source() / "a.png"), original);
  const fs::path cached = Images() / "cache" / fs::path(oldest.Filename).parent_path();
  EXPECT_TRUE(fs::exists(cached / (fs::path(oldest.Filename).stem().string() + "_128x128.png")));
  EXPECT_TRUE(fs::exists(cached / (fs::path(oldest.Filename).stem().string() + "_256x256.png")));

  // Again: nothing new.
  auto again = importer_->ImportFolder(Source(), nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->imported, 0);
  // This time the database knows the hashes, so the three imported files and the copy count alike:
  // 3 + 1.
  EXPECT_EQ(again->duplicates, 4);
  EXPECT_EQ(again->skipped.size(), 3u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM generated_images"), 3);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(Images())) files += e.is_regular_file();
  EXPECT_EQ(files, 3u * 3u);  // three copies with two thumbnails each
}

TEST_F(ImporterTest, ACancelKeepsWhatIsDone) {
  for (int i = 0; i < 5; ++i) Put(fmt::format("{}.png", i), WebUIPng(fmt::format("picture {}\nSteps: 3", i)));
  auto result = importer_->ImportFolder(Source(), [&](const ImportProgress& p) {
    // Called from inside the import, after the second file. The walk sees the flag at its next
    // entry and stops, and the final Flush still records both files.
    if (p.done == 2) importer_->Cancel();
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->imported, 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM generated_images"), 2);

  // ImportFolder clears the cancel flag when it starts, so the earlier Cancel does not end this
  // run.
  auto rest = importer_->ImportFolder(Source(), nullptr);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->imported, 3);
  EXPECT_EQ(rest->duplicates, 2);
}

TEST_F(ImporterTest, RefusesTheImageFolderAndWhatIsNoFolder) {
  // Created first, so that the refusal comes from where the folder lies and not from its absence.
  fs::create_directories(Images() / "512x512");
  EXPECT_FALSE(importer_->ImportFolder(Images() / "512x512", nullptr));
  EXPECT_FALSE(importer_->ImportFolder(home_.path() / "missing", nullptr));
}

TEST_F(ImporterTest, ImportsUploadedFilesWithTheirDates) {
  const std::string png = WebUIPng("uploaded\nSteps: 8");
  std::vector<UploadedFile> files = {
      {"x/one.png", core::Base64Encode(png), "2024-03-05T06:07:08Z"},
      {"x/same.png", core::Base64Encode(png), ""},
      {"x/bad.png", "%%%", ""},
  };
  auto result = importer_->ImportFiles(files);
  ASSERT_TRUE(result);
  EXPECT_EQ(nlohmann::json(*result)["imported"], 1);
  EXPECT_EQ(nlohmann::json(*result)["duplicates"], 1);
  ASSERT_EQ(result->skipped.size(), 1u);
  EXPECT_EQ(result->skipped[0].file, "x/bad.png");
  // Exactly one image is stored at this point, so the query yields its id.
  auto image = db_->GetImage(Count("SELECT id FROM generated_images"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->CreatedAt, "2024-03-05T06:07:08Z");

  // Prompts that differ only after a long common start make entries of their own; the
  // same prompt with another model too.
  const std::string start = "a lighthouse on a cliff at dusk, oil painting, ";
  std::vector<UploadedFile> more;
  // Steps runs from 1 to 4 with the size of the list, so the two uploads with the same prompt and
  // model still differ in content and are both imported.
  for (const auto& [prompt, model] : {std::pair{start + "red", "m"}, {start + "blue", "m"},
                                      {start + "red", "m"}, {start + "red", "other"}})
    more.push_back({prompt, core::Base64Encode(WebUIPng(fmt::format("{}\nSteps: {}, Model: {}", prompt,
                                                                    more.size() + 1, model))),
                    ""});
  ASSERT_TRUE(importer_->ImportFiles(more));
  // The "uploaded" entry, plus red with m (two images), blue with m, and red with other: 4
  // entries, and 1 + 4 images.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM prompt_history"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM generated_images"), 5);
}

}  // namespace
}  // namespace brishka::library
