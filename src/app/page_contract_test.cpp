// The page's side of the bridge, read from its sources, against the backend's: the
// events it listens for (frontend/src/api/events.ts), the record types it reads
// (frontend/src/api/types.ts, checked against each GetDummy* answer) and which job
// statuses keep it busy (frontend/src/shell/activity.ts). The command list has its own
// test (command_list_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/event_names.h"
#include "core/files.h"
#include "core/json.h"
#include "queue/job.h"
#include "shell/registry.h"

namespace brishka::app {
namespace {

// A failed read is recorded as a test failure and gives an empty string, so the parsers below find
// nothing in it and the caller's own assertion stops the test.
std::string ReadPage(const std::string& relative) {
  auto text = core::ReadFile(std::string(BRISHKA_PAGE_SOURCES) + "/" + relative);
  EXPECT_TRUE(text) << text.error().Text();
  return text.value_or("");
}

// The quoted strings between `opening` and the next `closing` in `text`.
std::set<std::string> QuotedAfter(const std::string& text, std::string_view opening,
                                  std::string_view closing) {
  // A missing `opening` gives an empty set. The callers assert that the set is not empty, so a
  // renamed constant on the page fails the test instead of leaving nothing to compare.
  std::set<std::string> out;
  auto at = text.find(opening);
  if (at == std::string::npos) return out;
  auto end = text.find(closing, at + opening.size());
  std::string_view body(text.data() + at + opening.size(), end - at - opening.size());
  // Each round starts at an opening quote and resumes after the closing one. For the body `'a',
  // 'b'`, i is 0 and close is 2, which yields a; the search resumes at 3 and finds the next quote
  // at 5. Only single quotes count.
  for (std::size_t i = 0; (i = body.find('\'', i)) != std::string_view::npos;) {
    auto close = body.find('\'', i + 1);
    out.emplace(body.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return out;
}

// The keys of `export interface <name> { ... }`, each with whether it may be absent.
std::map<std::string, bool> InterfaceKeys(const std::string& text, const std::string& name) {
  std::map<std::string, bool> keys;
  auto at = text.find("export interface " + name + " {");
  if (at == std::string::npos) return keys;
  // Brace depth relative to the interface: 0 on its header line, 1 among its own keys, 2 or more
  // inside a nested object type, whose keys are not collected.
  int depth = 0;
  std::size_t line_start = at;
  while (line_start < text.size()) {
    auto line_end = text.find('\n', line_start);
    std::string_view line(text.data() + line_start, line_end - line_start);
    // Depth is tested before this line's own braces are counted, so the header is not taken for a
    // key, while a key whose line opens a nested object still is.
    if (depth == 1) {
      auto first = line.find_first_not_of(' ');
      auto colon = line.find(':');
      if (first != std::string_view::npos && colon != std::string_view::npos && colon > first &&
          line.substr(first, 2) != "/*" && line.substr(first, 1) != "*") {
        // In `  tags?: string[];` first is 2 and colon is 7, so the key is cut as `tags?`; the
        // question mark marks it optional and is removed, leaving `tags`.
        std::string_view key = line.substr(first, colon - first);
        const bool optional = key.ends_with('?');
        if (optional) key.remove_suffix(1);
        keys.emplace(key, optional);
      }
    }
    for (char c : line) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (depth == 0) break;
    line_start = line_end + 1;
  }
  return keys;
}

TEST(PageContractTest, TheEventListsAgree) {
  const std::set<std::string> page =
      QuotedAfter(ReadPage("api/events.ts"), "export const BACKEND_EVENTS = [", "]");
  ASSERT_FALSE(page.empty()) << "BACKEND_EVENTS not found in events.ts";
  const std::set<std::string> ours(core::events::kAll.begin(), core::events::kAll.end());
  // The set drops duplicates, so a size smaller than that of kAll shows a repeated name.
  EXPECT_EQ(ours.size(), core::events::kAll.size()) << "an event is listed twice";
  for (const auto& name : ours) EXPECT_TRUE(page.contains(name)) << name << " is not heard by the page";
  for (const auto& name : page) EXPECT_TRUE(ours.contains(name)) << name << " is never sent by the backend";
}

TEST(PageContractTest, EachDummyRecordHasThePageTypesKeys) {
  const std::string types = ReadPage("api/types.ts");
  auto list = core::Parse(ReadPage("api/commands.json"));
  ASSERT_TRUE(list && list->is_array());

  // The app is bound but not started: the dummy records need neither a database nor servers. The
  // registry is declared after the app and so destroyed before it, which keeps its handlers from
  // outliving the objects they call.
  App app("test");
  shell::Registry registry;
  app.Bind(registry);
  int checked = 0;
  for (const auto& entry : *list) {
    const std::string command = entry.at("name");
    if (!command.starts_with("GetDummy")) continue;
    const std::string type = entry.at("result");
    SCOPED_TRACE(command + " -> " + type);
    auto keys = InterfaceKeys(types, type);
    ASSERT_FALSE(keys.empty()) << "no interface " << type << " in types.ts";
    auto answer = registry.Call(command, nlohmann::json::array());
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const auto& record = answer.body.at("result");
    ASSERT_TRUE(record.is_object()) << record.dump();
    for (const auto& [key, value] : record.items())
      EXPECT_TRUE(keys.contains(key)) << key << " is sent but not in the page's type";
    // Keys the page marks optional are the ones the backend leaves out when empty.
    for (const auto& [key, optional] : keys) {
      if (!optional) {
        EXPECT_TRUE(record.contains(key)) << key << " is expected by the page";
      }
    }
    ++checked;
  }
  // Without a lower bound, a changed prefix or a shortened command list would let the loop check
  // nothing and still pass.
  EXPECT_GE(checked, 6) << "fewer GetDummy* commands than the page had";
}

TEST(PageContractTest, TheBusyCountTakesTheOutstandingStatuses) {
  const std::set<std::string> page =
      QuotedAfter(ReadPage("shell/activity.ts"), "export const OUTSTANDING = new Set([", "]");
  ASSERT_FALSE(page.empty()) << "OUTSTANDING not found in activity.ts";
  std::set<std::string> ours;
  for (const auto& [status, name] : EnumNames(queue::JobStatus{}))
    if (queue::IsOutstanding(status)) ours.emplace(name);
  EXPECT_EQ(page, ours);
  // Equality alone would also hold if both sides dropped this status, so it is required by name.
  EXPECT_TRUE(ours.contains("translating"));
}

}  // namespace
}  // namespace brishka::app
