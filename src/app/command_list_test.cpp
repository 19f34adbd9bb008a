// The page's command list (frontend/src/api/commands.json, from which its typed
// wrappers are generated) and the commands App registers must not drift apart: every
// entry not marked pending is registered with the same number of arguments, and every
// registered command is listed.
#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "core/files.h"
#include "core/json.h"
#include "shell/registry.h"

namespace brishka::app {
namespace {

TEST(CommandListTest, PageListMatchesTheRegistry) {
  auto text = core::ReadFile(BRISHKA_COMMAND_LIST);
  ASSERT_TRUE(text) << text.error().Text();
  auto list = core::Parse(*text);
  ASSERT_TRUE(list && list->is_array());

  std::map<std::string, std::size_t> listed, pending;
  for (const auto& entry : *list) {
    std::string name = entry.at("name");
    EXPECT_FALSE(listed.contains(name) || pending.contains(name)) << "listed twice: " << name;
    (entry.value("pending", false) ? pending : listed)[name] = entry.at("args").size();
  }

  App app("test");
  shell::Registry registry;
  app.Bind(registry);
  auto commands = registry.List();
  std::map<std::string, std::size_t> registered(commands.begin(), commands.end());

  for (const auto& [name, arity] : registered) {
    EXPECT_FALSE(pending.contains(name)) << name << " is registered but still marked pending";
    if (!pending.contains(name)) {
      ASSERT_TRUE(listed.contains(name)) << name << " is registered but not in the page's list";
      EXPECT_EQ(listed[name], arity) << name;
    }
  }
  for (const auto& [name, arity] : listed)
    EXPECT_TRUE(registered.contains(name)) << name << " is in the page's list but not registered";
}

}  // namespace
}  // namespace brishka::app
