/*
 * Serves the batch commands by joining three components: the configuration names the active
 * folder, the database keeps the recipes, and the queue takes the jobs. Queuing a batch first
 * keeps its recipe, then builds jobs that carry the recipe's history ID, and adds them all in one
 * call. Without a database, batches are still queued, only with no recipe.
 */
#include "app/batch_commands.h"

#include "backend/batch.h"
#include "config/config.h"
#include "database/database.h"
#include "database/default_folder.h"
#include "queue/manager.h"
#include "shell/registry.h"

namespace brishka::app {

void BatchCommands::Start(std::shared_ptr<const config::Shared> config,
                          std::shared_ptr<database::Database> db, queue::Manager& queue) {
  config_ = std::move(config);
  db_ = std::move(db);
  queue_ = &queue;
}

// Asked on each call and not remembered, so recipes follow the folder the user is in at that
// moment.
std::int64_t BatchCommands::activeFolder() const {
  return database::FolderOrDefault(config_->Get()->ActiveFolderID);
}

std::vector<variables::DetectedVariable> BatchCommands::DetectVariables(const std::string& prompt) {
  return variables::DetectVariables(prompt);
}

BatchRecipeInfo BatchCommands::FindBatchRecipeForPrompt(const std::string& prompt) {
  if (!db_) return {};
  auto id = db_->FindBatchRecipe(prompt, activeFolder());
  // A failed lookup and a prompt without a recipe give the same answer, ID 0.
  if (!id || *id == 0) return {};
  BatchRecipeInfo info{*id, std::nullopt};
  if (auto entry = db_->GetPromptHistoryByID(*id)) info.BatchVars = entry->BatchVars;
  return info;
}

Result<std::vector<std::string>> BatchCommands::GenerateBatchImages(
    const queue::GenerationParams& params, const variables::BatchVars& vars) {
  return GenerateBatchImagesAs(params, vars, "", 0);
}

Result<std::vector<std::string>> BatchCommands::GenerateBatchImagesAs(
    const queue::GenerationParams& params, const variables::BatchVars& vars,
    const std::string& mode, std::int64_t recipeId) {
  // Checked before the recipe is kept, so a batch refused here leaves nothing in the history.
  if (!queue_) return Fail("job queue not started");
  const std::int64_t historyID =
      db_ ? backend::KeepBatchRecipe(*db_, params, vars, mode, recipeId, activeFolder()) : 0;
  // One update for the whole batch: a thousand snapshots of the list would only keep
  // the page busy redrawing.
  return queue_->AddJobs(backend::BatchJobs(params, vars, historyID, db_.get()),
                         queue::JobType::kGenerate);
}

// The command list test compares each handler's argument count with the page's list, so a changed
// signature needs that list changed too.
void BatchCommands::Bind(shell::Registry& r) {
  r.Add("DetectVariables", [this](const std::string& prompt) { return DetectVariables(prompt); });
  r.Add("FindBatchRecipeForPrompt",
        [this](const std::string& prompt) { return FindBatchRecipeForPrompt(prompt); });
  r.Add("GenerateBatchImages",
        [this](const queue::GenerationParams& p, const variables::BatchVars& vars) {
          return GenerateBatchImages(p, vars);
        });
  r.Add("GenerateBatchImagesAs",
        [this](const queue::GenerationParams& p, const variables::BatchVars& vars,
               const std::string& mode, std::int64_t recipeId) {
          return GenerateBatchImagesAs(p, vars, mode, recipeId);
        });
}

}  // namespace brishka::app
