/*
 * Checks detection, extraction, combination and substitution of prompt variables on small literal
 * inputs, then on very long runs of dollar signs. The tests share no state, so each can run alone.
 */
#include "variables/variables.h"

#include <gtest/gtest.h>

#include <set>

namespace brishka::variables {
namespace {

TEST(VariablesTest, DetectKeepsFirstAppearanceAndTypes) {
  auto found = DetectVariables("A $Color$ car in $color$ and $size$");
  ASSERT_EQ(found.size(), 2u);
  // The name is folded while the original keeps its capital; the later "$color$" adds no second
  // entry.
  EXPECT_EQ(found[0], (DetectedVariable{"color", "color", "$Color$", 2}));
  EXPECT_EQ(found[1].Name, "size");
  EXPECT_EQ(found[1].Type, "size");
  EXPECT_TRUE(DetectVariables("no variables").empty());
}

TEST(VariablesTest, DetectGermanLettersUnknownAndNonNames) {
  // The last two candidates drop out because a digit and a space are not name characters.
  auto found = DetectVariables("$Größe$ $Wetter$ $blorp$ $a1$ $a b$");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Name, "größe");
  EXPECT_EQ(found[0].Type, "size");
  EXPECT_EQ(found[1].Type, "weather");
  EXPECT_EQ(found[2].Type, "unknown");
  EXPECT_EQ(DetectVariables("$ÄPFEL$")[0].Name, "äpfel");
}

TEST(VariablesTest, ExtractValues) {
  struct Case {
    std::string templ, generated;
    std::optional<Combination> want;
  };
  // In the second case the literals take one space each of the four, leaving two that trim to an
  // empty value. The fourth fails because one name would need two values.
  std::vector<Case> cases = {
      {"a $x$ dog", "a red dog", Combination{{"x", "red"}}},
      {"a $x$ dog", "a    dog", std::nullopt},
      {"a $x$ dog", "a red cat", std::nullopt},
      {"$x$ and $x$", "red and blue", std::nullopt},
      {"$x$ and $x$", "red and red", Combination{{"x", "red"}}},
      {"$X$ and $x$", "red and red", Combination{{"X", "red"}, {"x", "red"}}},
      {"A (big) $x$?", "a (BIG) cat?", Combination{{"x", "cat"}}},
      {"no vars", "no vars", std::nullopt},
      {"a $x$", "", std::nullopt},
      {"line $x$ end", "line one\ntwo end", Combination{{"x", "one\ntwo"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractValues(c.templ, c.generated), c.want) << c.templ << " / " << c.generated;
}

TEST(VariablesTest, Combinations) {
  auto six = GenerateValueCombinations({{"a", {"1", "2"}}, {"b", {"x", "y", "z"}}});
  EXPECT_EQ(six.size(), 6u);
  // A set of pairs shows that the six combinations are all different, which the size alone would
  // not.
  std::set<std::pair<std::string, std::string>> pairs;
  for (auto& c : six) pairs.emplace(c.at("a"), c.at("b"));
  EXPECT_EQ(pairs.size(), 6u);

  auto one = GenerateValueCombinations({{"a", {}}, {"b", {"x"}}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Combination{{"b", "x"}}));

  auto none = GenerateValueCombinations({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());
}

TEST(VariablesTest, SubstituteAndReplace) {
  EXPECT_EQ(Substitute("The $COLOR$ car", {{"color", "red"}}), "The red car");
  EXPECT_EQ(Substitute("$a$-$A$-$b$", {{"a", "1"}, {"b", "2"}}), "1-1-2");
  // The search text is lower case but also hits the capital form, while "Straße" keeps its own
  // capital.
  EXPECT_EQ(replaceCaseInsensitive("Straße ÄPFEL äpfel", "äpfel", "x"), "Straße x x");
  EXPECT_EQ(replaceCaseInsensitive("abc", "", "x"), "abc");
}

TEST(VariablesTest, ManyDollarsStayCheap) {
  std::string prompt(200000, '$');
  // Gives "$a$$a$" and so on, 66666 variables in 200000 bytes, so ExtractValues refuses the
  // template on both of its limits.
  for (std::size_t i = 1; i < prompt.size(); i += 3) prompt[i] = 'a';
  EXPECT_FALSE(DetectVariables(prompt).empty());
  EXPECT_FALSE(ExtractValues(prompt, std::string(100000, 'b')).has_value());
  // With no letter between the dollar signs nothing is a variable, and Substitute must return the
  // text unchanged.
  std::string many(100000, '$');
  EXPECT_TRUE(DetectVariables(many).empty());
  EXPECT_EQ(Substitute(many, {{"a", "b"}}), many);
}

}  // namespace
}  // namespace brishka::variables
