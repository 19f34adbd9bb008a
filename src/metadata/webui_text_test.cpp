/*
 * Exercises RenderWebUIText and ParseWebUIText, which turn ImageSettings into the text form used
 * by the web UI and back. One test pins the exact text written, one sends records through both
 * functions, and one parses fixed texts in several programs' layouts. Parsed records are compared
 * as JSON values, so one check covers each field that the JSON form shows.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "metadata/image_settings.h"

namespace brishka::metadata {
namespace {

TEST(WebUITextTest, RendersTheWebUIsLayout) {
  // The comma in the model name is what makes the expected text put that value in quotes; the
  // sampler and the numbers stay bare. The line break inside the prompt is written as it is.
  const ImageSettings s{.tool = Tool::kBrishka,
                        .prompt = "a cat\non a mat",
                        .negative_prompt = "dogs",
                        .seed = 1234,
                        .steps = 20,
                        .width = 512,
                        .height = 768,
                        .model = "v1-5, pruned",
                        .sampler = "Euler a",
                        .cfg = 7};
  EXPECT_EQ(RenderWebUIText(s),
            "a cat\non a mat\nNegative prompt: dogs\n"
            "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1234, Size: 512x768, Model: \"v1-5, pruned\", "
            "Version: Brishka");
  // Unset settings leave no entry behind, and an empty negative prompt leaves no line, but the
  // version entry is still written.
  EXPECT_EQ(RenderWebUIText({.prompt = "only a prompt"}), "only a prompt\nVersion: Brishka");
}

TEST(WebUITextTest, ReadsBackWhatItRendersFieldForField) {
  // The values are picked to be mistaken for layout: the second prompt looks like a settings line
  // yet must come back as a prompt. The first seed is -(2^53 + 1), which a double cannot hold, so
  // it survives only if it is read as an integer.
  const ImageSettings cases[] = {
      {.tool = Tool::kBrishka,
       .prompt = "a \"quoted\" cat, sitting\non a mat: 50% off\n\n(last line: tricky, with, commas)",
       .negative_prompt = "blurry, \"bad\" hands\nlow: quality",
       .seed = -9007199254740993,
       .steps = 150,
       .width = 832,
       .height = 1216,
       .model = "checkpoints/juggernaut: \"XL\", v9\\final",
       .sampler = " DPM++ 2M, Karras ",
       .cfg = 0.1},
      {.tool = Tool::kBrishka, .prompt = "Steps: 3, Seed: 4, Size: 5x6"},
      {.tool = Tool::kBrishka, .prompt = "ends with a line break\n", .negative_prompt = "\nstarts with one"},
      {.tool = Tool::kBrishka, .negative_prompt = "only a negative prompt"},
      {.tool = Tool::kBrishka, .model = "{json-looking} model", .sampler = "tab\there", .cfg = 1e-7},
      {.tool = Tool::kBrishka, .prompt = "ünïcödé 🌸", .seed = 0, .steps = 1, .width = 1, .height = 1},
  };
  for (const ImageSettings& s : cases) {
    const std::string text = RenderWebUIText(s);
    SCOPED_TRACE(text);
    // Unset fields are compared too, so the parser may not fill in a setting that the text does
    // not give.
    EXPECT_EQ(nlohmann::json(ParseWebUIText(text)), nlohmann::json(s));
  }
}

TEST(WebUITextTest, ReadsOtherWritersTexts) {
  // Without a version entry the tool is expected to be kWebUI. Three "key: value" entries make a
  // settings line even when the keys are unknown, while "just words: a title" has one and stays a
  // prompt. Values that do not parse are left unset: "Seed: 1.5" does not become 1.
  const struct {
    std::string name;
    std::string text;
    ImageSettings want;
  } cases[] = {
      {"web UI with a quoted entry holding commas and colons",
       "a cat\nNegative prompt: dog\nSteps: 20, Sampler: Euler a, Lora hashes: \"a: 1, b: 2\", CFG scale: 7, "
       "Seed: 5, Size: 512x512, Model: sd15, Version: v1.10.1",
       {.tool = Tool::kWebUI, .prompt = "a cat", .negative_prompt = "dog", .seed = 5, .steps = 20, .width = 512,
        .height = 512, .model = "sd15", .sampler = "Euler a", .cfg = 7}},
      {"web UI ending with a line break", "a cat\nSteps: 20, Seed: 5\n",
       {.tool = Tool::kWebUI, .prompt = "a cat", .seed = 5, .steps = 20}},
      {"web UI with Windows line ends", "a cat\r\nSteps: 20, Seed: 5\r\n",
       {.tool = Tool::kWebUI, .prompt = "a cat\r", .seed = 5, .steps = 20}},
      {"a prompt alone", "just words: a title", {.tool = Tool::kWebUI, .prompt = "just words: a title"}},
      {"three unknown entries make the settings line", "a cat\nAa: 1, Bb: 2, Cc: 3",
       {.tool = Tool::kWebUI, .prompt = "a cat"}},
      {"stable-diffusion.cpp", "a fox\nSteps: 20, CFG scale: 7.000000, Seed: 42, Size: 512x512, "
       "Model: v1-5-pruned-emaonly.safetensors, RNG: cuda, Sampler: euler_a, Version: stable-diffusion.cpp",
       {.tool = Tool::kSdCpp, .prompt = "a fox", .seed = 42, .steps = 20, .width = 512, .height = 512,
        .model = "v1-5-pruned-emaonly.safetensors", .sampler = "euler_a", .cfg = 7}},
      {"Fooocus", "a fox\nSteps: 30, Seed: 1, Version: Fooocus v2.5.5",
       {.tool = Tool::kFooocus, .prompt = "a fox", .seed = 1, .steps = 30}},
      {"values that are not numbers", "a fox\nSteps: many, Seed: 1.5, Size: 0x512, CFG scale: nan",
       {.tool = Tool::kWebUI, .prompt = "a fox"}},
      {"nothing", "", {}},
      {"only our version", "\nVersion: Brishka", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nlohmann::json(ParseWebUIText(c.text)), nlohmann::json(c.want));
  }
}

}  // namespace
}  // namespace brishka::metadata
