#include "core/strings.h"

#include <gtest/gtest.h>

namespace brishka::core {
namespace {

TEST(StringsTest, AsciiLowerTouchesOnlyAsciiLetters) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {".JPEG", ".jpeg"},
      {"@[`{", "@[`{"},             // the bytes around A-Z and a-z
      {"ÄÖ-Straße", "ÄÖ-straße"},  // UTF-8 passes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(AsciiLower(c.in), c.want) << c.in;
}

TEST(StringsTest, EqualFoldIgnoresAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"Content-Length", "content-LENGTH", true},
      {"abc", "abcd", false},
      {"@", "`", false},   // 0x40 and 0x60 differ by the case bit but are no letters
      {"Ä", "ä", false},   // not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(StringsTest, TrimSpaceCutsAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(" \t tag \r\n"), "tag");
  EXPECT_EQ(TrimSpace(" \n "), "");
  EXPECT_EQ(TrimSpace("a b"), "a b");
}

}  // namespace
}  // namespace brishka::core
