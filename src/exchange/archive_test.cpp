// Archives read back byte by byte (central directory fields) and by the usual tools.
#include "exchange/archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "core/files.h"
#include "support/temp_home.h"

namespace brishka::exchange {
namespace {
namespace fs = std::filesystem;

// The -1 defaults lie outside the 0 to 65535 that a two-byte field can hold, so a field never
// filled in cannot pass for a zero time.
struct Entry {
  std::string name;
  int method = -1;
  int time = -1;
  int date = -1;
};

// Little-endian read of n bytes at `at`. Without the cast a byte such as 0x89 could be
// sign-extended where char is signed and spoil the higher bits.
std::uint32_t U(const std::string& s, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The central directory's entries in order, with their method and DOS time and date.
std::vector<Entry> CentralDirectory(const fs::path& zip) {
  auto bytes = core::ReadFile(zip).value();
  std::vector<Entry> out;
  // Steps byte by byte over local headers and file data until a central directory signature
  // appears, then jumps from entry to entry by their full length. It does not use the end record,
  // so it checks the archive independently of how zeroTimes finds its way.
  for (std::size_t i = 0; i + 46 <= bytes.size();) {
    if (U(bytes, i, 4) != 0x02014b50) {
      ++i;
      continue;
    }
    Entry e;
    e.method = static_cast<int>(U(bytes, i + 10, 2));
    e.time = static_cast<int>(U(bytes, i + 12, 2));
    e.date = static_cast<int>(U(bytes, i + 14, 2));
    auto n = U(bytes, i + 28, 2), extra = U(bytes, i + 30, 2), comment = U(bytes, i + 32, 2);
    e.name = bytes.substr(i + 46, n);
    out.push_back(e);
    i += 46 + n + extra + comment;
  }
  return out;
}

// Entry name -> content, through libzip.
std::map<std::string, std::string> Contents(const fs::path& zip) {
  std::map<std::string, std::string> out;
  int err = 0;
  // ZIP_CHECKCONS asks libzip for stricter consistency checks on opening, which matters because
  // the headers were patched after libzip wrote them.
  zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << err;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

// Looks up only the first word of the command in the shell's path; a command without a space is
// taken whole.
bool Tool(const std::string& command) {
  return std::system(("command -v " + command.substr(0, command.find(' ')) + " >/dev/null").c_str()) == 0;
}

// Each tool is optional: where it is not installed its check is passed over and the test can still
// succeed.
void CheckWithTools(const fs::path& zip) {
  if (Tool("unzip")) {
    EXPECT_EQ(std::system(("unzip -tq '" + zip.string() + "' >/dev/null").c_str()), 0);
  }
  // testzip answers None when every entry's CRC matches, so the script exits with 0 exactly then.
  if (Tool("python3")) {
    std::string py = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                     "sys.exit(z.testzip() is not None)\" '" + zip.string() + "'";
    EXPECT_EQ(std::system(py.c_str()), 0);
  }
}

// A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
// failed but runs on.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(core::WriteFileAtomic(path, bytes, 0644));
}

class ArchiveTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  // Must stay declared after home_, because members are initialized in declaration order and this
  // one calls home_.path().
  fs::path images_ = home_.path() / "imgs";
};

// The files are written out of order on purpose. Digits sort before letters, so the folder
// "1024x1024" comes ahead of "a.png", and within it "c.png" precedes "deeper".
TEST_F(ArchiveTest, ListsEveryImageButTheThumbnailCacheInNameOrder) {
  Write(images_ / "b.png", "B");
  Write(images_ / "a.png", "A");
  Write(images_ / "1024x1024" / "c.png", "C");
  Write(images_ / "1024x1024" / "deeper" / "d.png", "D");
  Write(images_ / "cache" / "thumb.jpg", "T");
  std::vector<std::string> names;
  for (const auto& f : ListImageFiles(images_)) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"images/1024x1024/c.png",
                                             "images/1024x1024/deeper/d.png", "images/a.png",
                                             "images/b.png"}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(ListImageFiles(home_.path() / "missing").empty());
}

TEST_F(ArchiveTest, EntriesAreDeflatedWithZeroTimeAndHoldTheBytes) {
  // One repeated byte compresses extremely well, which the size check at the end relies on: 100000
  // bytes must fit in an archive below 10000, so an entry merely stored would fail it.
  std::string big(100000, 'x');
  Write(images_ / "a.png", big);
  Write(images_ / "1024x1024" / "b.png", "\x89PNG\r\n");
  auto target = home_.path() / "out.zip";
  auto files = ListImageFiles(images_);
  files.push_back({"images/gone.png", images_ / "gone.png"});  // missing: skipped
  ASSERT_TRUE(WriteArchive(target, files, {{"history.json", "[]"}}));

  auto dir = CentralDirectory(target);
  std::vector<std::string> names;
  for (const auto& e : dir) {
    names.push_back(e.name);
    EXPECT_EQ(e.method, 8) << e.name;  // Deflate
    EXPECT_EQ(e.time, 0) << e.name;
    EXPECT_EQ(e.date, 0) << e.name;
  }
  // Files come first in list order, then the texts; the missing "gone.png" has left no entry
  // behind.
  EXPECT_EQ(names, (std::vector<std::string>{"images/1024x1024/b.png", "images/a.png",
                                             "history.json"}));
  auto contents = Contents(target);
  EXPECT_EQ(contents["images/a.png"], big);
  EXPECT_EQ(contents["images/1024x1024/b.png"], "\x89PNG\r\n");
  EXPECT_EQ(contents["history.json"], "[]");
  EXPECT_LT(fs::file_size(target), 10000u);
  CheckWithTools(target);

  // Nothing but the archive is left in the folder.
  int others = 0;
  // Temporary names are the target's name plus ".tmp-" and random characters, so this prefix finds
  // them but not "out.zip" itself.
  for (const auto& e : fs::directory_iterator(home_.path()))
    if (e.path().filename().string().starts_with("out.zip.")) ++others;
  EXPECT_EQ(others, 0);
}

TEST_F(ArchiveTest, FailureLeavesTheOldArchiveAndNoTemporaryFile) {
  auto target = home_.path() / "keep.zip";
  Write(target, "old archive");
  // Unwritable folder: a regular file where the folder should be.
  Write(home_.path() / "blocked", "file");
  // Creating the temporary file already fails here, before libzip is involved, and the system's
  // reason must reach the error text.
  auto res = WriteArchive(home_.path() / "blocked" / "x.zip", {}, {{"history.json", "[]"}});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Text().find("not a directory"), std::string::npos) << res.error().Text();

  // A text entry whose name is taken fails the whole archive; the old one stays.
  res = WriteArchive(target, {}, {{"a.json", "1"}, {"a.json", "2"}});
  ASSERT_FALSE(res);
  EXPECT_EQ(core::ReadFile(target).value(), "old archive");
  int files = 0;
  for (const auto& e : fs::directory_iterator(home_.path())) {
    (void)e;
    ++files;
  }
  // Counting everything in the folder also catches a temporary file left by either failed call,
  // whatever its name.
  EXPECT_EQ(files, 2);  // keep.zip and blocked
}

}  // namespace
}  // namespace brishka::exchange
