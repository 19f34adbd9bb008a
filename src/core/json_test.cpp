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

// A float no integer of the target can hold is refused: converting it would be
// undefined (in practice a garbage count or id). Floats that fit are truncated as ever.
TEST(JsonTest, DecodeKeyRefusesNumbersTheIntegerCannotHold) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case ints[] = {{"1e300", false}, {"-1e300", false}, {"1e10", false}, {"2147483648.0", false},
                       {"2147483647.0", true}, {"-2147483648.0", true}, {"4.9", true}, {"7", true}};
  for (const auto& c : ints) {
    int v = 0;
    auto r = DecodeKey(json::parse(std::string(R"({"n":)") + c.text + "}"), "n", v);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
  }
  std::int64_t id = 0;
  EXPECT_TRUE(DecodeKey(json::parse(R"({"n":1e10})"), "n", id));
  EXPECT_EQ(id, 10000000000);
  EXPECT_FALSE(DecodeKey(json::parse(R"({"n":1e19})"), "n", id));
  std::map<std::string, int> per_model;
  EXPECT_FALSE(DecodeKey(json::parse(R"({"n":{"a":1,"b":1e300}})"), "n", per_model));
  std::vector<std::int64_t> ids;
  EXPECT_FALSE(DecodeKey(json::parse(R"({"n":[1,-1e300]})"), "n", ids));
  EXPECT_TRUE(DecodeKey(json::parse(R"({"n":[1,2.0]})"), "n", ids));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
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

TEST(JsonTest, AParseErrorDoesNotQuoteAHugeToken) {
  // An unterminated string of 1 MiB: the parser's own message would quote all of it.
  auto bad = Parse("{\"image\": \"" + std::string(1 << 20, 'x'));
  ASSERT_FALSE(bad);
  EXPECT_LT(bad.error().Text().size(), 400u);
  EXPECT_NE(bad.error().Text().find("parse error"), std::string::npos);
}

// Long plain strings take a faster path through Parse; every document must still come
// out exactly as the generic parser reads it, and bad ones must fail the same way.
TEST(JsonTest, ParseOfLongStringsMatchesTheGenericParser) {
  const std::string big(70 * 1024, 'Q');
  const std::string big2 = std::string(80 * 1024, 'z') + "+/=";
  const std::vector<std::string> docs = {
      R"({"model":"m","image":")" + big + R"(","done":true})",
      R"([")" + big + R"(", ")" + big2 + R"(", {"deep": [")" + big + R"("]}])",
      "\"" + big + "\"",                                           // the whole document
      R"({")" + big + R"(" : 1, "v": ")" + big2 + "\"}",             // a long key stays a key
      R"({"escaped":")" + big + R"(\"\\\n", "after": ")" + big2 + "\"}",
      R"({"utf8":")" + big + "\xc3\xa4" + R"("})",                   // not ASCII: generic path
      R"({"lifted-00:0": ")" + big + R"(", "x": "lifted-00:0"})",     // marker-like text
  };
  for (const auto& doc : docs) {
    auto ours = Parse(doc);
    ASSERT_TRUE(ours) << ours.error().Text();
    EXPECT_EQ(*ours, json::parse(doc)) << doc.substr(0, 40);
  }
  const std::vector<std::string> bad = {
      R"({"image":")" + big + R"(", })",                             // trailing comma
      R"({"image":")" + big,                                         // unterminated
      R"({"image":")" + big + "\x01" + R"("})",                      // raw control character
      R"({"image":")" + big + R"(" "b": 1})",                        // missing comma
  };
  for (const auto& doc : bad) {
    auto ours = Parse(doc);
    ASSERT_FALSE(ours) << doc.substr(doc.size() - 20);
    std::string generic = "accepted";
    try {
      json::parse(doc).clear();
    } catch (const json::exception& e) {
      generic = e.what();
    }
    // The same error at the same place; ours stops short of quoting the long token.
    EXPECT_EQ(ours.error().Text().substr(0, 200), generic.substr(0, 200));
  }
}

}  // namespace
}  // namespace brishka::core
