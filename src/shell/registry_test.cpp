/*
 * Checks how a Registry turns C++ callables into named commands that take a JSON array of
 * arguments and answer with a status and a JSON body. A command that ran answers 200 even when it
 * failed, so the body's "result" or "error" key tells the two apart; 404 and 400 mean it never
 * ran. Each test fills its own Registry, and counters captured by reference show which callables
 * were entered.
 */
#include "shell/registry.h"

#include <gtest/gtest.h>

#include "apperrors/app_error.h"

namespace brishka::shell {
namespace {

struct Point {
  int x = 0;
  std::string label;
};
// value() supplies the default for a missing key but throws when j is not an object, so the null
// argument tested below must become a zero Point without passing through here.
void from_json(const nlohmann::json& j, Point& p) {
  p.x = j.value("x", 0);
  p.label = j.value("label", "");
}
void to_json(nlohmann::json& j, const Point& p) { j = {{"x", p.x}, {"label", p.label}}; }

TEST(RegistryTest, EncodesEveryKindOfResult) {
  Registry r;
  int calls = 0;
  r.Add("Void", [&] { ++calls; });
  r.Add("Value", [](int a, int b) { return a + b; });
  r.Add("Record", [](Point p) { return p; });
  r.Add("Ok", []() -> Result<> { return {}; });
  r.Add("Plain", []() -> Result<> { return Fail("tag cannot be empty"); });
  r.Add("App", []() -> Result<std::string> {
    return Fail(Wrap("outer", Error(apperrors::New(apperrors::ErrorCode::kOllamaResponse, "bad", "dbg"))));
  });
  r.Add("Got", []() -> Result<std::vector<int>> { return std::vector<int>{1, 2}; });

  struct Case {
    const char* name;
    nlohmann::json args;
    int status;
    nlohmann::json body;
  };
  // In the JSON library's brace lists, a list made up solely of pairs that start with a string
  // becomes an object, and other lists become arrays: {{{"x", 4}}} is [{"x":4}], one record
  // argument.
  const Case cases[] = {
      {"Void", nlohmann::json::array(), 200, {{"result", nullptr}}},
      {"Value", {2, 3}, 200, {{"result", 5}}},
      {"Record", {{{"x", 4}}}, 200, {{"result", {{"x", 4}, {"label", ""}}}}},  // missing key: zero
      {"Record", {nullptr}, 200, {{"result", {{"x", 0}, {"label", ""}}}}},
      {"Ok", nlohmann::json::array(), 200, {{"result", nullptr}}},
      {"Plain", nlohmann::json::array(), 200, {{"error", "tag cannot be empty"}}},
      {"App", nlohmann::json::array(), 200, {{"error", "outer: [ERR_OLLAMA_RESPONSE] bad: dbg"}}},
      {"Got", nlohmann::json::array(), 200, {{"result", {1, 2}}}},
  };
  for (const auto& c : cases) {
    auto out = r.Call(c.name, c.args);
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.body, c.body) << c.name;
  }
  EXPECT_EQ(calls, 1);
}

TEST(RegistryTest, RefusesWrongCallsWithoutRunningThem) {
  Registry r;
  int calls = 0;
  r.Add("Value", [&](int a, const std::string& s) {
    ++calls;
    return a + static_cast<int>(s.size());
  });
  struct Case {
    const char* name;
    nlohmann::json args;
    int status;
  };
  // The two-argument command gets one argument, three, a wrong type in first place, and finally
  // {{"k", 1}}, which is the object {"k":1} rather than an argument array.
  for (const auto& c : {Case{"Missing", nlohmann::json::array(), 404}, Case{"Value", {1}, 400},
                        Case{"Value", {1, "a", 2}, 400}, Case{"Value", {"one", "a"}, 400},
                        Case{"Value", {{{"x", 1}}, "a"}, 400}, Case{"Value", {{"k", 1}}, 400}}) {
    auto out = r.Call(c.name, c.args);
    EXPECT_EQ(out.status, c.status) << c.args.dump();
    EXPECT_TRUE(out.body.contains("error"));
  }
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(r.Add("Value", [] {}), std::logic_error);
  // The refused duplicate took no arguments, so a count of 2 shows that the first registration
  // survived.
  EXPECT_EQ(r.List(), (std::vector<std::pair<std::string, std::size_t>>{{"Value", 2}}));
}

// A float that the argument's integer type cannot hold is a wrong argument (400), not
// a conversion with an undefined result.
TEST(RegistryTest, RefusesNumbersAnIntegerArgumentCannotHold) {
  Registry r;
  int calls = 0;
  r.Add("Id", [&](std::int64_t id) { return ++calls, id; });
  r.Add("Scale", [&](int scale) { return ++calls, scale; });
  r.Add("Ids", [&](const std::vector<std::int64_t>& ids) { return ++calls, ids.size(); });
  struct Case {
    const char* name;
    const char* args;
    int status;
  };
  // Exponent notation parses as floating point, even for whole numbers. 1e10 exceeds a 32-bit
  // int's 2147483647 but fits 64 bits, hence 400 for Scale and 200 for Id; a fraction such as 2.5
  // is not refused.
  const Case cases[] = {
      {"Id", "[1e300]", 400},   {"Id", "[-1e19]", 400},     {"Scale", "[1e10]", 400},
      {"Ids", "[[1,1e300]]", 400}, {"Id", "[1e10]", 200}, {"Scale", "[2.5]", 200}, {"Ids", "[[1,2]]", 200},
  };
  for (const auto& c : cases) {
    auto out = r.Call(c.name, nlohmann::json::parse(c.args));
    EXPECT_EQ(out.status, c.status) << c.name << c.args << " " << out.body.dump();
  }
  // One run for each of the three rows that expect 200.
  EXPECT_EQ(calls, 3);
}

TEST(RegistryTest, ExceptionBecomesAnErrorAnswer) {
  Registry r;
  // The return type is spelled out because a body that only throws would deduce void.
  r.Add("Boom", []() -> int { throw std::runtime_error("kaput"); });
  auto out = r.Call("Boom", nlohmann::json::array());
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body["error"], "internal error: kaput");
}

// An instant command is called like any other; only the bridge treats it apart.
TEST(RegistryTest, InstantCommandsAreMarkedAndCalledAsOthers) {
  Registry r;
  r.AddInstant("Version", [] { return std::string("1.0"); });
  r.Add("Slow", [](int n) { return n; });
  EXPECT_TRUE(r.IsInstant("Version"));
  EXPECT_FALSE(r.IsInstant("Slow"));
  EXPECT_FALSE(r.IsInstant("Missing"));
  EXPECT_EQ(r.Call("Version", nlohmann::json::array()).body, nlohmann::json({{"result", "1.0"}}));
  EXPECT_EQ(r.Call("Version", {1}).status, 400);
  // Both ways of adding share one set of names.
  EXPECT_THROW(r.AddInstant("Slow", [] {}), std::logic_error);
}

}  // namespace
}  // namespace brishka::shell
