// The answer of FindBatchRecipeForPrompt: the recipe saved for a prompt in the active
// folder, and its variable lists.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace brishka::app {

struct BatchRecipeInfo {
  std::int64_t ID = 0;  // "id": 0 when there is none
  // "batch_vars": null when none (or when the entry could not be read)
  std::optional<std::map<std::string, std::vector<std::string>>> BatchVars;
};

inline void to_json(nlohmann::json& j, const BatchRecipeInfo& r) {
  j = nlohmann::json{{"id", r.ID},
                     {"batch_vars", core::OrNull(r.BatchVars)}};
}

}  // namespace brishka::app
