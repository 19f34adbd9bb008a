// The built-in recipes: the fixed rows the page and the users rely on, and the shape of
// every item text.
#include "showcase/recipe.h"

#include <gtest/gtest.h>

#include <set>

namespace brishka::showcase {
namespace {

// A decoding failure is recorded here without stopping the test, and an empty list is returned.
// Callers therefore assert the size before they index into it. The error text is only evaluated
// when the check fails.
std::vector<Recipe> Load() {
  auto recipes = Bundled();
  EXPECT_TRUE(recipes) << recipes.error().Text();
  return recipes.value_or(std::vector<Recipe>{});
}

// Keeps item order and duplicates, so comparing the result with a list also checks the order.
std::vector<std::string> Labels(const Recipe& r) {
  std::vector<std::string> out;
  for (const auto& i : r.Items) out.push_back(i.Label);
  return out;
}

TEST(ShowcaseTest, SixRecipesInOrderWithTheirShape) {
  auto recipes = Load();
  // This has to be an ASSERT, since the loop below indexes recipes 0 to 5 whatever was decoded.
  ASSERT_EQ(recipes.size(), 6u);
  struct Row {
    const char* folder;
    const char* variable;
    std::size_t items;
    std::int64_t seed;
    // One number serves for both width and height, as every recipe suggests a square or, with 0,
    // no size.
    int size;
  };
  const Row rows[] = {{"Showcase: Emotions", "emotion", 21, 0, 512},
                      {"Showcase: Body Language", "mood", 21, 0, 512},
                      {"Showcase: Art Styles", "style", 14, 0, 512},
                      {"Showcase: Photography", "photo", 15, 0, 512},
                      {"Showcase: Eras", "era", 14, 0, 512},
                      {"Showcase: Aging", "year", 9, 4242, 0}};
  std::size_t total = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& r = recipes[i];
    // Adds the folder name to each failure message inside the loop, so the recipe at fault can be
    // told apart.
    SCOPED_TRACE(r.Folder);
    EXPECT_EQ(r.Folder, rows[i].folder);
    EXPECT_EQ(r.Variable, rows[i].variable);
    EXPECT_EQ(r.Items.size(), rows[i].items);
    EXPECT_EQ(r.Seed, rows[i].seed);
    EXPECT_EQ(r.Width, rows[i].size);
    EXPECT_EQ(r.Height, rows[i].size);
    total += r.Items.size();
    std::string var = "$" + r.Variable + "$";
    // The first five prompts are the base followed by the variable, so they end in ", $emotion$"
    // and the like. The last has no base and carries its variable inside the sentence.
    if (i < 5) {
      EXPECT_EQ(r.Prompt, r.Base + ", " + var);
    } else {
      EXPECT_EQ(r.Base, "");
      // Equal positions rule out a second occurrence; the prefix checked in TellingRows shows the
      // first one.
      EXPECT_EQ(r.Prompt.find(var), r.Prompt.rfind(var));
    }
    std::set<std::string> labels;
    for (const auto& item : r.Items) {
      // insert() reports false in second when the label is already in the set, which is how a
      // duplicate shows up.
      EXPECT_TRUE(labels.insert(item.Label).second) << "label twice: " << item.Label;
      EXPECT_FALSE(item.Value.empty()) << item.Label;
      // Values of the first five are several phrases joined by commas; the aging values are bare
      // numbers such as "18" and are exempt.
      if (i < 5) {
        EXPECT_NE(item.Value.find(", "), std::string::npos) << item.Label;
      }
      // Only the form of the path is checked, a folder part and a known extension; no picture is
      // opened.
      auto slash = item.Image.find('/');
      EXPECT_NE(slash, std::string::npos) << item.Image;
      EXPECT_TRUE(item.Image.ends_with(".png") || item.Image.ends_with(".webp")) << item.Image;
    }
  }
  // 21 + 21 + 14 + 15 + 14 + 9 = 94, so a changed item count must be updated here as well as in
  // its row.
  EXPECT_EQ(total, 94u);
}

TEST(ShowcaseTest, TellingRows) {
  auto recipes = Load();
  ASSERT_EQ(recipes.size(), 6u);
  const std::vector<std::string> feelings = {
      "Happy",   "Sad",      "Angry",      "Surprised", "Contemplative", "Fearful",     "Disgusted",
      "Serene",  "Confident", "Exhausted", "Laughing",  "Mysterious",    "Hopeful",     "Bored",
      "Jealous", "Proud",    "Nostalgic",  "Flirtatious", "Defiant",     "Vulnerable", "Dreamy"};
  EXPECT_EQ(Labels(recipes[0]), feelings);
  // Emotions and Body Language share the same labels in the same order, while their values differ.
  EXPECT_EQ(Labels(recipes[1]), feelings);
  EXPECT_EQ(recipes[0].Values().front(),
            "beaming with joy, genuine bright smile, eyes crinkling with happiness, warm golden light");
  EXPECT_EQ(recipes[1].Values().front(),
            "jumping with arms raised, spinning in a light summer dress, beaming smile, bare feet, "
            "warm golden light");
  EXPECT_EQ(recipes[0].Base,
            "A young blonde woman, studio portrait, soft lighting, sharp focus, photorealistic");

  // Checks only that these 12 of the 14 style labels are present, in whatever order; the lists for
  // photography and eras below are compared in full.
  auto styles = Labels(recipes[2]);
  for (const char* s : {"Photorealistic", "Pencil Sketch", "Colored Pencil", "Watercolor",
                        "Oil Painting", "Charcoal", "Pop Art", "Anime", "Art Nouveau", "Ink Wash",
                        "Impressionist", "Comic Book"})
    EXPECT_NE(std::find(styles.begin(), styles.end(), s), styles.end()) << s;

  EXPECT_EQ(Labels(recipes[3]),
            (std::vector<std::string>{"DSLR Portrait", "Film Noir", "Polaroid", "35mm Film",
                                      "Medium Format", "Lomography", "Infrared", "Double Exposure",
                                      "Tilt Shift", "Daguerreotype", "Cinematic Anamorphic",
                                      "Street Photography", "Fashion Editorial", "Drone Aerial",
                                      "Night Neon"}));
  EXPECT_EQ(Labels(recipes[4]),
            (std::vector<std::string>{"Ancient Egypt", "Ancient Greece", "Viking Age", "Medieval",
                                      "Renaissance", "Baroque", "Victorian", "Roaring Twenties",
                                      "1950s Hollywood", "1960s Mod", "1980s Neon",
                                      "Cyberpunk 2077", "Steampunk", "Afrofuturism"}));
  EXPECT_EQ(recipes[4].Base,
            "A blonde 35 years old woman, photorealistic, sharp focus, 8k, detailed, cinematic "
            "lighting");

  const auto& aging = recipes[5];
  // The ages are compared as strings, because they are put into the prompt as text.
  EXPECT_EQ(aging.Values(), (std::vector<std::string>{"18", "25", "32", "40", "50", "60", "70",
                                                      "80", "90"}));
  EXPECT_EQ(aging.Items.front().Label, "18 years");
  EXPECT_EQ(aging.Items.back().Label, "90 years");
  EXPECT_TRUE(aging.Prompt.starts_with(
      "Beautiful and enigmatic portrait of a blonde $year$ year old female."));
  // Counts bytes, so an edit that changes the prompt's length fails here even when its opening
  // stays the same.
  EXPECT_EQ(aging.Prompt.size(), 622u);
}

TEST(ShowcaseTest, SeedIsLeftOutWhenZero) {
  Recipe r;
  r.Folder = "F";
  nlohmann::json j = r;
  EXPECT_FALSE(j.contains("seed"));
  r.Seed = 7;
  // Assigning again replaces the whole object, so the seed key comes from this conversion; reading
  // it back then checks the round trip.
  j = r;
  EXPECT_EQ(j["seed"], 7);
  EXPECT_EQ(j.get<Recipe>().Seed, 7);
}

}  // namespace
}  // namespace brishka::showcase
