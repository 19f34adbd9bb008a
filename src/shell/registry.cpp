/*
 * Keeps the commands in a map by name and turns a call into a status and a JSON body. Call checks
 * the name, the array and the count, then runs the handler, which decodes the arguments. Nothing
 * here locks commands_, hence registration must come first.
 */
#include "shell/registry.h"

#include <stdexcept>

namespace brishka::shell {

void Registry::AddHandler(const std::string& name, std::size_t arity, bool instant, Handler handler) {
  // Without this check emplace would silently keep the first handler.
  if (commands_.contains(name)) throw std::logic_error("command registered twice: " + name);
  commands_.emplace(name, Entry{arity, instant, std::move(handler)});
}

bool Registry::IsInstant(std::string_view name) const {
  auto it = commands_.find(name);
  return it != commands_.end() && it->second.instant;
}

CallOutcome Registry::Call(const std::string& name, const nlohmann::json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return {404, {{"error", "unknown command: " + name}}};
  if (!args.is_array()) return {400, {{"error", name + ": arguments must be a JSON array"}}};
  // The handler indexes args unchecked, so the count must match first: [1] sent to a two-parameter
  // command answers 400.
  if (args.size() != it->second.arity)
    return {400, {{"error", name + ": expects " + std::to_string(it->second.arity) +
                                " argument(s), got " + std::to_string(args.size())}}};
  try {
    return it->second.handler(args);
  } catch (const std::exception& e) {
    spdlog::error("command {} failed unexpectedly: {}", name, e.what());
    // Status 200, as for a command that returns a failed Result.
    return {200, {{"error", "internal error: " + std::string(e.what())}}};
  }
}

std::vector<std::pair<std::string, std::size_t>> Registry::List() const {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const auto& [name, entry] : commands_) out.emplace_back(name, entry.arity);
  return out;
}

}  // namespace brishka::shell
