#include "core/json.h"

#include <gtest/gtest.h>

namespace brishka::core {
namespace {

TEST(JsonTest, KeysMatchExactFirstThenWithoutCase) {
  auto j = json::parse(R"({"Max_Parallel_Jobs": 2, "ollama_url": "a", "OLLAMA_URL": "b"})");
  EXPECT_EQ(*FindKey(j, "max_parallel_jobs"), 2);
  EXPECT_EQ(*FindKey(j, "ollama_url"), "a");
  EXPECT_EQ(FindKey(j, "missing"), nullptr);
  EXPECT_EQ(FindKey(json::array(), "x"), nullptr);
}

TEST(JsonTest, DecodeKeyKeepsValueOnAbsenceOrNullAndReportsWrongTypes) {
  auto j = json::parse(R"({"n": "4", "m": null, "ok": 7})");
  int v = 1;
  EXPECT_TRUE(DecodeKey(j, "m", v));
  EXPECT_TRUE(DecodeKey(j, "absent", v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(DecodeKey(j, "OK", v));
  EXPECT_EQ(v, 7);
  auto bad = DecodeKey(j, "n", v);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("\"n\""), std::string::npos);
}

TEST(JsonTest, DumpEscapesMarkupAndWritesNoFinalNewline) {
  ordered_json j;
  j["b"] = "<img onerror=x> & \xe2\x80\xa8";
  j["a"] = json::array();
  EXPECT_EQ(Dump(j, 2),
            "{\n  \"b\": \"\\u003cimg onerror=x\\u003e \\u0026 \\u2028\",\n  \"a\": []\n}");
  EXPECT_EQ(Dump(json("\xff")), "\"\xef\xbf\xbd\"");  // invalid UTF-8 is replaced
  EXPECT_FALSE(Parse("{not json"));
}

}  // namespace
}  // namespace brishka::core
