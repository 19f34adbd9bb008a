/*
 * Pins down the three helpers that build a generation prompt: joining anchor prompts in front of
 * the user's text, picking anchor ids from the settings, and turning ids into prompts. Tables of
 * named cases feed the first two, so a failure prints the case's name; nothing is shared between
 * the tests.
 */
#include "backend/prompt.h"

#include <gtest/gtest.h>

namespace brishka::backend {
namespace {

TEST(GenerationPrompt, AnchorPromptsThatAreNotBlankGoInFrontInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> anchors;
    std::string want;
  };
  const Case cases[] = {
      {"no anchor", {}, "a red fox"},
      {"one", {"neon glow"}, "neon glow, a red fox"},
      {"three in the order given", {"warm light", "neon glow", "film grain"},
       "warm light, neon glow, film grain, a red fox"},
      {"blank ones left out", {" ", "neon glow", "", "\t\n"}, "neon glow, a red fox"},
      {"all blank", {"", "  "}, "a red fox"},
      {"an anchor's own spaces kept", {" soft "}, " soft , a red fox"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComposePrompt(c.anchors, "a red fox"), c.want) << c.name;
  // An empty user prompt gets no special treatment: the separator after the last anchor stays, so
  // the text ends in a comma and a space.
  EXPECT_EQ(ComposePrompt({"neon glow"}, ""), "neon glow, ");
}

TEST(GenerationPrompt, ChosenAnchorsAreTheListElseTheSingleID) {
  struct Case {
    const char* name;
    std::int64_t id;
    std::optional<std::vector<std::int64_t>> ids;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"none", 0, std::nullopt, {}},
      {"the list in its order", 5, std::vector<std::int64_t>{5, 3, 9}, {5, 3, 9}},
      {"an empty list falls back to the id", 4, std::vector<std::int64_t>{}, {4}},
      {"no list: the id", 4, std::nullopt, {4}},
  };
  for (const auto& c : cases) {
    generation::Settings s;
    s.BrandAnchorID = c.id;
    s.BrandAnchorIDs = c.ids;
    EXPECT_EQ(ChosenAnchorIDs(s), c.want) << c.name;
  }
}

TEST(GenerationPrompt, AnchorPromptsFollowTheIDsAndSkipUnknownOnes) {
  std::vector<database::BrandAnchor> anchors(3);
  anchors[0].ID = 1, anchors[0].Prompt = "one";
  anchors[1].ID = 2, anchors[1].Prompt = "two";
  anchors[2].ID = 3, anchors[2].Prompt = "three";
  // The ids decide the order, not the anchor table: 3, 99, 1, 2 gives three, one, two, with 99
  // dropped without leaving a gap.
  EXPECT_EQ(AnchorPrompts(anchors, {3, 99, 1, 2}), (std::vector<std::string>{"three", "one", "two"}));
  EXPECT_TRUE(AnchorPrompts(anchors, {}).empty());
  EXPECT_TRUE(AnchorPrompts({}, {1}).empty());
}

}  // namespace
}  // namespace brishka::backend
