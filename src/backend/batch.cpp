/*
 * Turns one prompt with variables into queue jobs, one for each combination of values, and keeps
 * the unexpanded prompt in the history as a recipe. KeepBatchRecipe answers the recipe's id, and
 * BatchJobs stamps the history id it is given on each job beside the values used. Recipe failures
 * are logged and not returned to the caller.
 */
#include "backend/batch.h"

#include <spdlog/spdlog.h>

#include <map>
#include <optional>

#include "backend/prompt.h"
#include "backend/service.h"
#include "database/database.h"

namespace brishka::backend {

// Answers 0 when no recipe was kept. "new" adds an entry, and "update" with a positive id rewrites
// that one. Any other case, including "update" with id 0, looks for the same prompt in the folder,
// then replaces its variables or adds an entry if there is none.
std::int64_t KeepBatchRecipe(database::Database& db, const queue::GenerationParams& params,
                             const variables::BatchVars& vars, const std::string& mode,
                             std::int64_t recipeId, std::int64_t folder) {
  if (vars.empty() || params.UserPrompt.find('$') == std::string::npos) return 0;
  auto addRecipe = [&]() -> std::int64_t {
    database::CreateHistoryParams c = NewHistoryEntry(params, folder);
    c.BatchVars = vars;
    auto id = db.AddPromptToHistory(c);
    if (!id) {
      spdlog::error("Failed to save batch recipe: {}", id.error().Text());
      return 0;
    }
    return *id;
  };
  if (mode == "new") return addRecipe();
  if (mode == "update" && recipeId > 0) {
    if (auto updated = db.UpdateBatchRecipe(recipeId, params.UserPrompt, vars); !updated) {
      spdlog::error("Failed to update batch recipe: {}", updated.error().Text());
      return 0;
    }
    return recipeId;
  }
  auto found = db.FindBatchRecipe(params.UserPrompt, folder);
  if (!found) {
    spdlog::error("Failed to look up batch recipe: {}", found.error().Text());
    return 0;
  }
  if (*found == 0) return addRecipe();
  if (auto updated = db.UpdatePromptHistoryBatchVars(*found, vars); !updated)
    spdlog::error("Failed to update batch recipe: {}", updated.error().Text());
  // Returned even if the update failed: the entry exists and has the same prompt, so the jobs can
  // still refer to it.
  return *found;
}

std::vector<queue::GenerationParams> BatchJobs(const queue::GenerationParams& params,
                                               const variables::BatchVars& vars,
                                               std::int64_t historyID, database::Database* db) {
  // Separate passes need at least two anchors. With one or none, a single pass keeps the anchor
  // fields and the composed prompt from `params`.
  const bool anchorPasses =
      params.BatchAnchors && params.BrandAnchorIDs && params.BrandAnchorIDs->size() > 1;

  std::map<std::int64_t, database::BrandAnchor> anchors;
  // Without a database, or when the query fails, the map stays empty and the passes below run with
  // a null `anchor`.
  if (anchorPasses && db)
    if (auto list = db->GetBrandAnchors())
      for (auto& a : *list) anchors.emplace(a.ID, std::move(a));

  const auto combinations = variables::GenerateValueCombinations(vars);
  std::vector<std::optional<std::int64_t>> passes;
  if (anchorPasses) {
    for (std::int64_t id : *params.BrandAnchorIDs) passes.emplace_back(id);
  } else {
    passes.emplace_back(std::nullopt);
  }

  std::vector<queue::GenerationParams> jobs;
  // Two anchors and three combinations give 2 x 3 = 6 jobs, the first anchor's three before the
  // second's.
  jobs.reserve(passes.size() * combinations.size());
  for (const auto& pass : passes) {
    const database::BrandAnchor* anchor = nullptr;
    if (pass)
      if (auto it = anchors.find(*pass); it != anchors.end()) anchor = &it->second;
    for (const auto& combination : combinations) {
      queue::GenerationParams p = params;
      p.HistoryID = historyID;
      p.BatchValues = combination;
      // Substitutes into the prompt from `params`, which still has its variables, so no
      // combination sees the values of the one before.
      p.UserPrompt = variables::Substitute(params.UserPrompt, combination);
      if (anchor) {
        // Composed afresh from this anchor alone, because `params.GenerationPrompt` was made for
        // the whole request. The user prompt already has its values here.
        p.GenerationPrompt = ComposePrompt({anchor->Prompt}, p.UserPrompt);
        p.BrandAnchorID = anchor->ID;
        p.BrandAnchorName = anchor->Name;
        // Narrowed from the whole selection to the anchor used. With a single id, the job would
        // not be split by anchor again if it came back through here.
        p.BrandAnchorIDs = std::vector<std::int64_t>{anchor->ID};
      } else {
        p.GenerationPrompt = variables::Substitute(params.GenerationPrompt, combination);
      }
      jobs.push_back(std::move(p));
    }
  }
  return jobs;
}

}  // namespace brishka::backend
