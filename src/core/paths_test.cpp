// The one confinement rule against every hostile spelling we know of. Each caller that
// opens, deletes, serves or moves by a name from outside goes through these two functions,
// so this table is where a new trick gets added.
#include "core/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace brishka::core {
namespace {

namespace fs = std::filesystem;

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

class ConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "sub");
    fs::create_directories(home_.path() / "img2");
    std::ofstream(dir_ / "a.png") << "inside";
    std::ofstream(dir_ / "sub/b.png") << "inside";
    std::ofstream(home_.path() / "secret.png") << "outside";
    std::ofstream(home_.path() / "img2/x.png") << "sibling";
    fs::create_directory_symlink(home_.path(), dir_ / "out");
    fs::create_symlink(home_.path() / "secret.png", dir_ / "out.png");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "within");
    fs::create_symlink(dir_ / "loop2", dir_ / "loop1");
    fs::create_symlink(dir_ / "loop1", dir_ / "loop2");
  }

  brishka::testing::TempHome home_;
  fs::path dir_ = home_.path() / "img";
};

TEST_F(ConfinementTest, HostileNamesNeverLeaveTheFolder) {
  struct Case {
    std::string name;
    const char* relative;  // nullptr: refused with "invalid path"
  } cases[] = {
      // Ordinary names, and spellings that only look odd.
      {"a.png", "a.png"},
      {"sub/b.png", "sub/b.png"},
      {"sub\\b.png", "sub/b.png"},
      {"./sub/../a.png", "a.png"},
      {"sub/", "sub"},
      {"sub//b.png", "sub/b.png"},
      {"missing/new.png", "missing/new.png"},
      {"within/b.png", "within/b.png"},
      {"../img/a.png", "a.png"},
      {"фото/снимок.png", "фото/снимок.png"},
      {"\xEF\xBC\x8E\xEF\xBC\x8E/secret.png", "\xEF\xBC\x8E\xEF\xBC\x8E/secret.png"},
      // Escapes arrive decoded once; what is left is a literal name inside.
      {"%2e%2e/secret.png", "%2e%2e/secret.png"},
      {"..%2fsecret.png", "..%2fsecret.png"},
      // An absolute name stays below the folder.
      {"/etc/passwd", "etc/passwd"},
      {"//etc/passwd", "etc/passwd"},
      {"\\etc\\passwd", "etc/passwd"},
      // Climbing out, by any separator, depth or detour.
      {"..", nullptr},
      {"../secret.png", nullptr},
      {"..\\secret.png", nullptr},
      {"../..", nullptr},
      {"../../etc/passwd", nullptr},
      {"sub/../../secret.png", nullptr},
      {"/../secret.png", nullptr},
      {"../img2/x.png", nullptr},
      {Repeat("a/", 1000) + Repeat("../", 1001) + "secret.png", nullptr},
      // Links that lead out, or nowhere.
      {"out/secret.png", nullptr},
      {"out.png", nullptr},
      {"out", nullptr},
      {"loop1", nullptr},
      {"loop1/x.png", nullptr},
      // Nothing, or the folder itself.
      {"", nullptr},
      {".", nullptr},
      {"/", nullptr},
      {"./", nullptr},
      {"sub/..", nullptr},
      {std::string("a\0.png", 6), nullptr},
      {std::string("\0", 1), nullptr},
      // Longer than the system can name.
      {std::string(300, 'a'), nullptr},
      {Repeat("a/", 2100) + "x.png", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 60));
    auto r = ResolveInFolder(dir_, c.name);
    if (!c.relative) {
      ASSERT_FALSE(r) << r->full;
      EXPECT_EQ(r.error().Text(), "invalid path");
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->relative, c.relative);
    EXPECT_EQ(r->full, dir_ / c.relative);
    EXPECT_TRUE(IsInsideFolder(dir_, r->full));
  }
}

TEST_F(ConfinementTest, TheFolderMayBeSpelledAnyWay) {
  fs::create_directory_symlink(dir_, home_.path() / "alias");
  for (const fs::path& folder :
       {dir_, fs::path(dir_.native() + "/"), home_.path() / "alias", dir_ / "sub" / ".."}) {
    SCOPED_TRACE(folder.native());
    auto r = ResolveInFolder(folder, "a.png");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->relative, "a.png");
    EXPECT_FALSE(ResolveInFolder(folder, "../secret.png"));
    EXPECT_FALSE(ResolveInFolder(folder, "out.png"));
  }
  EXPECT_FALSE(ResolveInFolder("", "a.png"));
}

TEST_F(ConfinementTest, PathsAreInsideOnlyStrictlyBelowTheFolder) {
  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {dir_ / "a.png", true},
      {dir_ / "missing/new.png", true},
      {dir_ / "within/b.png", true},
      {dir_ / "sub/../a.png", true},
      {dir_, false},
      {fs::path(dir_.native() + "/"), false},
      {dir_ / ".", false},
      {home_.path() / "img2/x.png", false},  // shares the folder's name as a prefix
      {fs::path(dir_.native() + "2"), false},
      {dir_ / "../secret.png", false},
      {dir_ / "out/secret.png", false},
      {dir_ / "out.png", false},
      {dir_ / "loop1", false},
      {"", false},
      {fs::path(dir_.native() + std::string("/a\0/../../secret.png", 20)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    EXPECT_EQ(IsInsideFolder(dir_, c.path), c.inside);
  }
  EXPECT_FALSE(IsInsideFolder("", dir_ / "a.png"));
}

// A relative path is taken from the working folder, like the system would open it.
TEST_F(ConfinementTest, RelativePathsStartAtTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  EXPECT_TRUE(IsInsideFolder(dir_, "sub/b.png"));
  EXPECT_FALSE(IsInsideFolder(dir_, "../secret.png"));
  EXPECT_TRUE(IsInsideFolder(".", "a.png"));
  fs::current_path(before);
}

TEST_F(ConfinementTest, IgnoredLetterCaseCountsMorePathsAsInside) {
  fs::path upper = home_.path() / "IMG";
  EXPECT_FALSE(IsInsideFolder(upper, dir_ / "a.png"));
  EXPECT_TRUE(IsInsideFolder(upper, dir_ / "a.png", LetterCase::kIgnored));
  EXPECT_TRUE(IsInsideFolder(dir_, upper / "New", LetterCase::kIgnored));
  // Still strictly below, and still through links.
  EXPECT_FALSE(IsInsideFolder(upper, dir_, LetterCase::kIgnored));
  EXPECT_FALSE(IsInsideFolder(upper, home_.path() / "img2", LetterCase::kIgnored));
  EXPECT_FALSE(IsInsideFolder(dir_, dir_ / "out/secret.png", LetterCase::kIgnored));
}

}  // namespace
}  // namespace brishka::core
