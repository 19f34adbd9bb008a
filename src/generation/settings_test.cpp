/*
 * Checks the JSON form of Settings in both directions: the full round trip, lenient reading, and
 * the two exception types for values it refuses.
 */
#include "generation/settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brishka::generation {
namespace {

using nlohmann::json;

TEST(GenerationSettings, WritesEveryKeyAndReadsItBack) {
  Settings s;
  s.Model = "x/flux";
  s.Width = 1024;
  s.Height = 768;
  s.NumInferenceSteps = 9;
  s.Seed = 5'000'000'000;  // seeds are 64-bit
  s.NegativePrompt = "blurry, \"text\"";
  s.BrandAnchorID = 3;
  s.BrandAnchorIDs = std::vector<std::int64_t>{3, 1, 2};
  json j = s;
  EXPECT_EQ(j, json::parse(R"({"model":"x/flux","width":1024,"height":768,
    "num_inference_steps":9,"seed":5000000000,"negative_prompt":"blurry, \"text\"","brand_anchor_id":3,"brand_anchor_ids":[3,1,2]})"));
  // The defaulted operator== compares all fields, so one that is written but not read back fails
  // here.
  EXPECT_EQ(j.get<Settings>(), s);

  s.BrandAnchorIDs.reset();
  EXPECT_TRUE(json(s)["brand_anchor_ids"].is_null());
}

TEST(GenerationSettings, ReadsLeniently) {
  struct Case {
    const char* text;
    Settings want;
  };
  Settings upper;
  upper.Model = "m";
  upper.Width = 64;
  // An empty list is not an absent one: [] must give an engaged optional with no elements.
  upper.BrandAnchorIDs = std::vector<std::int64_t>{};
  Settings fractional;
  // 1024.0 is a floating-point number in the JSON text but whole, so it fits an int.
  fractional.Width = 1024;
  fractional.Seed = -1;
  const Case cases[] = {
      {R"({})", Settings{}},
      {R"({"model":null,"brand_anchor_ids":null,"seed":null,"negative_prompt":null})", Settings{}},
      {R"({"MODEL":"m","Width":64,"brand_anchor_IDS":[]})", upper},
      {R"({"width":1024.0,"seed":-1,"unknown":"kept out"})", fractional},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse(c.text).get<Settings>(), c.want) << c.text;
}

TEST(GenerationSettings, RefusesWrongTypesAndNumbersNoFieldCanHold) {
  // The list case has one good and one oversized element, so the range check must look inside
  // lists; -3e9 lies below the 32-bit minimum of -2147483648.
  for (const char* text : {R"({"width":7e30})", R"({"seed":1e300})",
                           R"({"brand_anchor_ids":[1,1e20]})", R"({"num_inference_steps":-3e9})"})
    EXPECT_THROW(json::parse(text).get<Settings>(), std::out_of_range) << text;
  // out_of_range and invalid_argument are sibling types, so neither check passes for the other's
  // exception.
  for (const char* text :
       {R"({"width":"wide"})", R"({"model":7})", R"({"negative_prompt":1})", R"({"brand_anchor_ids":{"a":1}})"})
    EXPECT_THROW(json::parse(text).get<Settings>(), std::invalid_argument) << text;
}

}  // namespace
}  // namespace brishka::generation
