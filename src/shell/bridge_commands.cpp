/*
 * Turns the path into a command name and the body into arguments; once the body parses, status and
 * answer are the registry's.
 */
#include "shell/bridge_commands.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace brishka::shell::bridge {

std::optional<std::string> CommandName(const std::string& path) {
  constexpr std::string_view kCall = "/api/call/";
  // The prefix has 10 characters, so "/api/call/" alone is refused and a name has at least one.
  if (path.size() <= kCall.size() || !path.starts_with(kCall)) return std::nullopt;
  std::string name = path.substr(kCall.size());
  // Taken as unsigned char because isalnum is undefined for negative values.
  bool valid = std::all_of(name.begin(), name.end(), [](unsigned char ch) { return std::isalnum(ch) || ch == '_'; });
  if (!valid) return std::nullopt;
  return name;
}

Response CallCommand(const Registry& registry, const std::string& name, const std::string& body) {
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    return Json(400, {{"error", "request body is not valid JSON: " + std::string(e.what())}});
  }
  CallOutcome out = registry.Call(name, args);
  return Json(out.status, out.body);
}

}  // namespace brishka::shell::bridge
