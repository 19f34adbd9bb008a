// The command route: POST /api/call/<Name> with a JSON array of the arguments runs the
// registered command and answers JSON ({"result": ...} or {"error": ...}; the status
// comes from the registry). A name that is not letters, digits and '_' answers 404 as
// any unknown path does; a body that is not JSON, 400.
//
// Commands may wait seconds on a model server, so they run on workers, except those
// registered as instant (answered from memory), which run where the request was read.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "shell/bridge_answer.h"
#include "shell/registry.h"

namespace brishka::shell::bridge {

// The command a POST to `path` calls, or nullopt when the path names none.
std::optional<std::string> CommandName(const std::string& path);

// Runs the command `name` with the arguments in `body`.
Response CallCommand(const Registry& registry, const std::string& name, const std::string& body);

}  // namespace brishka::shell::bridge
