// Batches: a prompt with variables run once per combination of their values (and per
// chosen brand anchor), and the recipe in the history that keeps the variables and
// collects the batch's images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "queue/job.h"
#include "variables/variables.h"

namespace brishka::database {
class Database;
}

namespace brishka::backend {

// The recipe the batch's images are added to, in `folder`: "new" adds one, "update"
// replaces the prompt and variables of `recipeId`, anything else reuses the folder's
// recipe for the same prompt (with the new variables) or adds one. Answers its id, or
// 0 when the batch has no variables, its prompt none, or the store fails (logged): the
// batch then runs without a recipe.
std::int64_t KeepBatchRecipe(database::Database& db, const queue::GenerationParams& params,
                             const variables::BatchVars& vars, const std::string& mode,
                             std::int64_t recipeId, std::int64_t folder);

// The generation jobs of a batch, anchor by anchor (when it asks for a batch over
// several anchors; an id without an anchor keeps the prompt as given) and within each
// in the order of the value combinations. Every job records `historyID`. `db` may be
// null (no anchors are looked up then).
std::vector<queue::GenerationParams> BatchJobs(const queue::GenerationParams& params,
                                               const variables::BatchVars& vars,
                                               std::int64_t historyID, database::Database* db);

}  // namespace brishka::backend
