// History exchange and showcase commands, called by name through the command registry
// (the bridge's own decoding and encoding) on a real database in a fresh HOME.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/command_test_fixture.h"
#include "config/config.h"
#include "core/files.h"
#include "core/json.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Entry name -> bytes of an archive, read with libzip.
std::map<std::string, std::string> ReadZip(const fs::path& path) {
  std::map<std::string, std::string> out;
  int err = 0;
  // ZIP_CHECKCONS asks libzip for additional consistency checks, so a malformed archive already
  // fails at opening.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << path << " " << err;
  // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
  // value, so this return protects the calls below from a null archive.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    // The size in the stat record is the uncompressed one, so the buffer holds the whole entry and
    // one read is enough.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

// Adds prepared dialog answers and small helpers to the command fixture. Add goes through the
// registry as the page would, while RecordImage and History use the app's database directly.
class ExchangeCommands : public CommandTest {
 protected:
  // The dialog answers are in place before the app starts. With `seeded` true a test begins with
  // an empty history; false lets the start-up import of the showcase take place.
  void Start(bool seeded = true) {
    runtime_.SetDialogAnswer("save", "/chosen/export.json");
    runtime_.SetDialogAnswer("open", "");
    CommandTest::Start(seeded);
  }

  // Answers the new entry's id. The tag "t" is there for the import round trip, which checks that
  // tags survive.
  std::int64_t Add(const std::string& prompt, std::int64_t folder = 1) {
    return Call("AddPromptToHistory", {{{"prompt", prompt}, {"model", "m"}, {"width", 512},
                                        {"height", 512}, {"seed", 7}, {"folder_id", folder},
                                        {"tags", {"t"}}}})
        .get<std::int64_t>();
  }
  // Writes only the database row and no file, so a test can record an image that is missing on
  // disk or whose name leads out of the image folder.
  void RecordImage(std::int64_t history, const std::string& relative) {
    database::CreateImageParams p;
    p.HistoryID = history;
    p.Filename = relative;
    ASSERT_TRUE(app_.db()->CreateGeneratedImage(p));
  }
  std::vector<database::PromptHistoryEntry> History() { return app_.db()->GetPromptHistory().value(); }
};

TEST_F(ExchangeCommands, ExportHoldsAtMostTheHundredMostRecentEntries) {
  Start();
  EXPECT_EQ(Call("ExportHistoryAsJSON"), "[]");
  for (int i = 0; i < 150; ++i) Add("prompt " + std::to_string(i));
  auto text = Call("ExportHistoryAsJSON").get<std::string>();
  auto list = json::parse(text);
  ASSERT_EQ(list.size(), 100u);
  // The list runs from newest to oldest. Of the prompts 0 to 149 the first is 149, and the
  // hundredth is 149 - 99 = 50.
  EXPECT_EQ(list[0]["prompt"], "prompt 149");
  EXPECT_EQ(list[99]["prompt"], "prompt 50");
  EXPECT_TRUE(list[0]["parent_id"].is_null());
  EXPECT_NE(text.back(), '\n');
}

TEST_F(ExchangeCommands, ExportToFileWritesAtomicallyAndRefusesEmptyPath) {
  Start();
  Add("a <b> & c");
  EXPECT_EQ(CallError("ExportHistoryToFile", {""}), "no path provided");
  auto path = home_.path() / "out.json";
  Call("ExportHistoryToFile", {path.string()});
  EXPECT_EQ(core::ReadFile(path).value(), Call("ExportHistoryAsJSON").get<std::string>());
  EXPECT_NE(core::ReadFile(path).value().find("\\u003cb\\u003e \\u0026 c"), std::string::npos);
  // The permissions spelled out here are 0644: the owner reads and writes, the group and others
  // read.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // An unwritable target (a regular file where the folder should be) leaves nothing.
  std::ofstream(home_.path() / "blocked") << "x";
  auto bad = home_.path() / "blocked" / "out.json";
  EXPECT_FALSE(CallError("ExportHistoryToFile", {bad.string()}).empty());
  EXPECT_FALSE(fs::exists(bad));
  // Counts by the start of the name, so a leftover file whose name merely extends out.json would
  // raise the count above the one good export.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(home_.path()))
    if (e.path().filename().string().starts_with("out.json")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(ExchangeCommands, ImportRoundTripCountsAndDefaultFolder) {
  Start();
  auto folder = Call("CreateFolder", {"Elsewhere"})["id"].get<std::int64_t>();
  // The entries live in a second folder, so the FolderID check after the import can tell whether
  // the folder id from the file was ignored.
  for (const char* p : {"one", "two", "three"}) Add(p, folder);
  auto path = home_.path() / "export.json";
  Call("ExportHistoryToFile", {path.string()});
  // Without these deletions the first import would find all three entries present and skip them as
  // duplicates.
  for (const auto& e : History()) Call("DeletePromptHistory", {e.ID});

  EXPECT_EQ(Call("ImportHistoryFromFile", {path.string()}),
            "Imported 3 new entries. Skipped 0 duplicates.");
  // The same file again: the three entries now exist, so all of them count as duplicates.
  EXPECT_EQ(Call("ImportHistoryFromFile", {path.string()}),
            "Imported 0 new entries. Skipped 3 duplicates.");
  auto list = History();
  ASSERT_EQ(list.size(), 3u);
  for (const auto& e : list) {
    EXPECT_EQ(e.FolderID, 1) << e.Prompt;
    EXPECT_EQ(e.Tags.value_or(std::vector<std::string>{}), std::vector<std::string>{"t"});
  }

  // A folder id of 7 in the file changes nothing either.
  EXPECT_EQ(Call("ImportHistory", {json::array({{{"prompt", "four"}, {"folder_id", 7}}})}),
            "Imported 1 new entries. Skipped 0 duplicates.");
  // The newest entry comes first in the list, so front() is the one just imported.
  EXPECT_EQ(History().front().FolderID, 1);
}

TEST_F(ExchangeCommands, ImportFailuresChangeNothing) {
  Start();
  Add("kept");
  // The expected text is taken from the project's own parser, so the test shows that the command
  // hands the parser's error on unchanged without fixing its wording here.
  EXPECT_EQ(CallError("ImportHistoryFromJSON", {"this is not json"}),
            core::Parse("this is not json").error().Text());
  EXPECT_EQ(CallError("ImportHistoryFromFile", {""}), "no path provided");
  EXPECT_FALSE(CallError("ImportHistoryFromFile", {(home_.path() / "missing.json").string()}).empty());
  // A JSON null counts as an empty list and not as an error, so the summary reports zeros.
  EXPECT_EQ(Call("ImportHistoryFromJSON", {"null"}), "Imported 0 new entries. Skipped 0 duplicates.");
  EXPECT_EQ(History().size(), 1u);
}

TEST_F(ExchangeCommands, ConcurrentImportsAddEachEntryOnce) {
  Start();
  // The four prompts differ from one another, so every duplicate in this test comes from another
  // thread. Four threads offer 16 entries in all, and 4 may remain.
  std::string text = R"([{"prompt": "a"}, {"prompt": "b"}, {"prompt": "c"}, {"prompt": "d"}])";
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([this, &text] { (void)app_.exchange().ImportHistoryFromJSON(text); });
  // Destroying a jthread joins it, so all imports have ended before the history is counted.
  threads.clear();
  EXPECT_EQ(History().size(), 4u);
}

TEST_F(ExchangeCommands, DialogsCarryTheirTitlesAndFilters) {
  Start();
  EXPECT_EQ(Call("OpenHistorySaveFileDialog", {"brk_history_export_20240102.json"}),
            "/chosen/export.json");
  EXPECT_EQ(Call("OpenJsonFileDialog"), "");
  // The recording runtime keeps the requests in the order they were made, so the save dialog is at
  // index 0 and the open dialog at index 1.
  auto dialogs = runtime_.Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].first, "save");
  EXPECT_EQ(dialogs[0].second.title, "Export History");
  EXPECT_EQ(dialogs[0].second.default_filename, "brk_history_export_20240102.json");
  EXPECT_EQ(dialogs[0].second.default_directory, "");
  ASSERT_EQ(dialogs[0].second.filters.size(), 2u);
  EXPECT_EQ(dialogs[0].second.filters[0].name, "JSON (*.json)");
  EXPECT_EQ(dialogs[0].second.filters[0].pattern, "*.json");
  EXPECT_EQ(dialogs[0].second.filters[1].name, "All Files (*.*)");
  EXPECT_EQ(dialogs[0].second.filters[1].pattern, "*.*");
  EXPECT_EQ(dialogs[1].first, "open");
  EXPECT_EQ(dialogs[1].second.title, "Import History");
  EXPECT_EQ(dialogs[1].second.default_filename, "");
  // Unlike the save dialog, the open dialog has no "All Files" filter.
  ASSERT_EQ(dialogs[1].second.filters.size(), 1u);
  EXPECT_EQ(dialogs[1].second.filters[0].name, "JSON (*.json)");
}

TEST_F(ExchangeCommands, EntryArchive) {
  Start();
  // An entry without any recorded image is refused before an archive is created, which the check
  // for the file confirms.
  auto empty = Add("no images");
  EXPECT_EQ(CallError("GenerateHistoryItemZip", {empty}), "no images found for this history item");
  EXPECT_FALSE(fs::exists(home_.path() / fmt::format("history_{}.zip", empty)));

  auto id = Add("two images");
  WriteImage("512x512/kept.png", "PNG kept");
  RecordImage(id, "512x512/kept.png");
  RecordImage(id, "512x512/missing.png");  // its file is gone
  RecordImage(id, "../../outside.png");    // points outside the image folder
  std::ofstream(home_.path() / "outside.png") << "secret";
  auto path = Call("GenerateHistoryItemZip", {id}).get<std::string>();
  EXPECT_EQ(path, (home_.path() / fmt::format("history_{}.zip", id)).string());
  auto entries = ReadZip(path);
  // Three images are recorded but only one can be packed, so the archive holds kept.png, without
  // its 512x512 folder, and metadata.json.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["kept.png"], "PNG kept");
  auto meta = json::parse(entries["metadata.json"]);
  EXPECT_EQ(meta["id"], id);
  EXPECT_EQ(meta["prompt"], "two images");
  // This compares the raw text, because parsing would hide the two-space indent and the place of
  // "id" as the first key.
  EXPECT_TRUE(entries["metadata.json"].starts_with("{\n  \"id\": "));
}

TEST_F(ExchangeCommands, FullArchiveCarriesEveryImageButThumbnails) {
  Start();
  Add("entry");
  WriteImage("top.png", "TOP");
  WriteImage("1024x1024/a.png", "A");
  WriteImage("cache/thumb.jpg", "THUMB");
  auto path = Call("GenerateHistoryZip").get<std::string>();
  EXPECT_EQ(path, (home_.path() / "brishka_history_backup.zip").string());
  auto entries = ReadZip(path);
  // Two images and history.json make three; the thumbnail under cache is left out. The images keep
  // their subfolders here, unlike in the archive of a single entry.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["images/top.png"], "TOP");
  EXPECT_EQ(entries["images/1024x1024/a.png"], "A");
  // One entry is far below the export's limit of 100, so both texts must be identical to the byte.
  EXPECT_EQ(entries["history.json"], Call("ExportHistoryAsJSON").get<std::string>());

  // Replaced on the next run.
  fs::remove(fs::path(app_.imageFolder()->Path()) / "top.png");
  // The count of 0 shows that the second run made the archive anew and did not add to the old one.
  EXPECT_EQ(ReadZip(Call("GenerateHistoryZip").get<std::string>()).count("images/top.png"), 0u);
}

TEST_F(ExchangeCommands, FullArchiveHistoryHoldsEveryEntryBeyondTheExportsHundred) {
  Start();
  // With 130 entries the history goes 30 beyond what the export carries.
  for (int i = 0; i < 130; ++i) Add("prompt " + std::to_string(i));
  auto archived = json::parse(ReadZip(Call("GenerateHistoryZip").get<std::string>())["history.json"]);
  auto exported = json::parse(Call("ExportHistoryAsJSON").get<std::string>());
  ASSERT_EQ(archived.size(), 130u);
  ASSERT_EQ(exported.size(), 100u);
  // The same entries in the same order and form, the archive's going on past the hundredth.
  for (std::size_t i = 0; i < exported.size(); ++i) EXPECT_EQ(archived[i], exported[i]) << i;
  std::set<std::string> prompts;
  for (const auto& e : archived) prompts.insert(e["prompt"].get<std::string>());
  // A set drops repeats, so a size of 130 means that no entry was archived twice in place of
  // another.
  EXPECT_EQ(prompts.size(), 130u);
  // The oldest entry is far past the export's cut, which falls at prompt 129 - 99 = 30.
  EXPECT_TRUE(prompts.contains("prompt 0"));
}

TEST_F(ExchangeCommands, FirstStartSeedsTheShowcaseOnce) {
  Start(false);
  auto folders = Call("ListFolders");
  // Folder ids are looked up by name, so the checks below do not depend on the order in which the
  // folders were made.
  std::map<std::string, std::int64_t> byName;
  for (const auto& f : folders) byName[f["name"]] = f["id"];
  for (const char* name : {"Showcase: Emotions", "Showcase: Body Language", "Showcase: Art Styles",
                           "Showcase: Photography", "Showcase: Eras", "Showcase: Aging"})
    EXPECT_TRUE(byName.contains(name)) << name;

  auto list = History();
  ASSERT_EQ(list.size(), 6u);
  for (const auto& e : list) {
    SCOPED_TRACE(e.Prompt);
    EXPECT_EQ(e.Tags.value_or(std::vector<std::string>{}), std::vector<std::string>{"showcase"});
    EXPECT_EQ(e.Width, 1024);
    EXPECT_EQ(e.Height, 1024);
    EXPECT_TRUE(e.BatchAnchors);
    EXPECT_EQ(e.BatchVars.size(), 1u);
    // Only the aging recipe has a fixed seed, 4242; the other five carry -1.
    EXPECT_EQ(e.Seed, e.FolderID == byName["Showcase: Aging"] ? 4242 : -1);
    if (e.FolderID == byName["Showcase: Emotions"]) {
      ASSERT_TRUE(e.BatchVars.contains("emotion"));
      ASSERT_EQ(e.BatchVars.at("emotion").size(), 21u);
      EXPECT_EQ(e.BatchVars.at("emotion")[0],
                "beaming with joy, genuine bright smile, eyes crinkling with happiness, warm "
                "golden light");
    }
  }
  // One event covers the whole import of six recipes, not one event for each folder.
  EXPECT_EQ(runtime_.Count("folders_updated"), 1);
  // The flag is checked twice, in the saved configuration and then in the running app's record,
  // since either could be set without the other.
  EXPECT_TRUE(config::LoadConfig().value().ShowcaseSeeded);
  EXPECT_TRUE(app_.config().GetConfig().ShowcaseSeeded);

  // Everything present: nothing added, nothing sent.
  EXPECT_EQ(Call("ImportShowcaseRecipes"), 0);
  EXPECT_EQ(runtime_.Count("folders_updated"), 1);

  // A deleted recipe comes back.
  for (const auto& e : list)
    if (e.FolderID == byName["Showcase: Eras"]) Call("DeletePromptHistory", {e.ID});
  EXPECT_EQ(Call("ImportShowcaseRecipes"), 1);
  EXPECT_EQ(runtime_.Count("folders_updated"), 2);

  // A renamed folder is not found by its old name: a new one is made.
  Call("RenameFolder", {byName["Showcase: Aging"], "My ages"});
  EXPECT_EQ(Call("ImportShowcaseRecipes"), 1);
  // The renamed folder stays, so the new one makes the count grow by one.
  EXPECT_EQ(Call("ListFolders").size(), folders.size() + 1);
}

TEST_F(ExchangeCommands, ExistingHistorySetsTheFlagWithoutImporting) {
  {
    ::testing::internal::CaptureStdout();
    auto db = database::Database::NewDatabase();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db);
    database::CreateHistoryParams p;
    p.Prompt = "old";
    p.FolderID = 1;
    ASSERT_TRUE((*db)->AddPromptToHistory(p));
    // This first database is closed before the app starts and finds the entry in it.
    ASSERT_TRUE((*db)->Close());
  }
  Start(false);
  EXPECT_EQ(History().size(), 1u);
  // The six showcase folders would have raised this count, so a single folder shows that none was
  // made.
  EXPECT_EQ(Call("ListFolders").size(), 1u);
  EXPECT_TRUE(config::LoadConfig().value().ShowcaseSeeded);
  EXPECT_EQ(runtime_.Count("folders_updated"), 0);
}

TEST_F(ExchangeCommands, ConcurrentShowcaseImportsAddEachRecipeOnce) {
  Start();
  // Three threads add to the sum at the same time, so it has to be atomic.
  std::atomic<int> added = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([this, &added] { added += app_.showcase().ImportShowcaseRecipes().value_or(-100); });
  // Clearing the vector joins the threads, so the sum is final when it is read.
  threads.clear();
  // However the threads interleave, their answers must add up to the six recipes. A failed import
  // counts as -100, so it would pull the sum far below 6, to -94 if the others added everything.
  EXPECT_EQ(added.load(), 6);
  EXPECT_EQ(History().size(), 6u);
}

}  // namespace
}  // namespace brishka::app
