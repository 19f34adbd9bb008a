// BatchCommands: prompt variables for the prompt editor, the batch recipes kept in the
// history, and queuing a batch: one generation job per combination of values (and per
// chosen brand anchor); what makes up a batch is backend/batch.h's.
//
// App makes it empty and hands it its components at start-up; until then the batch
// commands fail with "job queue not started" and no recipe is found. The queue and the
// store order their own calls, so the commands may run on any thread, concurrently,
// and take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/batch_recipe_info.h"
#include "core/error.h"
#include "queue/job.h"
#include "variables/variables.h"

namespace brishka::config {
class Shared;
}
namespace brishka::database {
class Database;
}
namespace brishka::queue {
class Manager;
}
namespace brishka::shell {
class Registry;
}

namespace brishka::app {

class BatchCommands {
 public:
  // Called once by App::startup, before any command runs. `db` may be null (no
  // database); `queue` outlives this object's commands.
  void Start(std::shared_ptr<const config::Shared> config, std::shared_ptr<database::Database> db,
             queue::Manager& queue);
  void Bind(shell::Registry& r);

  std::vector<variables::DetectedVariable> DetectVariables(const std::string& prompt);
  // The recipe saved for `prompt` in the active folder.
  BatchRecipeInfo FindBatchRecipeForPrompt(const std::string& prompt);
  // Answers the jobs' ids, queued with one queue update for the whole batch.
  Result<std::vector<std::string>> GenerateBatchImages(const queue::GenerationParams& params,
                                                       const variables::BatchVars& vars);
  // `mode` chooses the recipe (see backend::KeepBatchRecipe).
  Result<std::vector<std::string>> GenerateBatchImagesAs(const queue::GenerationParams& params,
                                                         const variables::BatchVars& vars,
                                                         const std::string& mode,
                                                         std::int64_t recipeId);

 private:
  std::int64_t activeFolder() const;

  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<const config::Shared> config_;
  std::shared_ptr<database::Database> db_;
  queue::Manager* queue_ = nullptr;
};

}  // namespace brishka::app
