// Random (version 4) UUIDs from the system's CSPRNG, in the canonical
// 8-4-4-4-12 lower-case hex form.
#pragma once

#include <string>

namespace brishka::core {

std::string NewUUID();

}  // namespace brishka::core
