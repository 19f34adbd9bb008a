// Prompt variables and batches: detection for the prompt editor, batch recipes kept in
// the history, and the expansion of a batch into one generation job per combination
// (and per chosen brand anchor).
#include <spdlog/spdlog.h>

#include "app/app.h"

namespace brishka::app {

// Turns a prompt with variables into queued generation jobs. The page reaches it through the names
// bindBatch registers; GenerateBatchImages is GenerateBatchImagesAs with an empty mode and recipe
// id 0. That method settles the recipe first, because each job has to carry the recipe's id in
// HistoryID, then builds the jobs anchor by anchor and hands them to the queue in one call.
// FindBatchRecipeForPrompt reads a recipe back and, like the saving side, looks only in the active
// folder.
std::vector<variables::DetectedVariable> App::DetectVariables(const std::string& prompt) {
  return variables::DetectVariables(prompt);
}

Result<std::vector<std::string>> App::GenerateBatchImages(const queue::GenerationParams& params,
                                                          const variables::BatchVars& vars) {
  return GenerateBatchImagesAs(params, vars, "", 0);
}

BatchRecipeInfo App::FindBatchRecipeForPrompt(const std::string& prompt) {
  if (!db_) return {};
  std::int64_t folder = GetActiveFolderID();
  auto id = db_->FindBatchRecipe(prompt, folder);
  // A failed lookup and an id of 0, which means no recipe, both end in the default info.
  if (!id || *id == 0) return {};
  BatchRecipeInfo info{*id, std::nullopt};
  if (auto entry = db_->GetPromptHistoryByID(*id)) info.BatchVars = entry->BatchVars;
  return info;
}

Result<std::vector<std::string>> App::GenerateBatchImagesAs(const queue::GenerationParams& params,
                                                            const variables::BatchVars& vars,
                                                            const std::string& mode,
                                                            std::int64_t recipeId) {
  if (!queueManager_) return Fail("job queue not started");
  // Separate passes need the flag and at least two ids. With a single anchor the page's own
  // GenerationPrompt is used, with the variables filled in.
  const bool anchorPasses =
      params.BatchAnchors && params.BrandAnchorIDs && params.BrandAnchorIDs->size() > 1;

  std::map<std::int64_t, database::BrandAnchor> anchors;
  if (anchorPasses && db_)
    if (auto list = db_->GetBrandAnchors())
      for (auto& a : *list) anchors.emplace(a.ID, std::move(a));

  // The recipe: every job of the batch adds its image to it.
  std::int64_t historyID = 0;
  // Without a '$' in the prompt or without variables there is no recipe, and the jobs carry
  // HistoryID 0. Database errors below are only logged, so a recipe that cannot be saved does not
  // stop the images.
  if (db_ && !vars.empty() && params.UserPrompt.find('$') != std::string::npos) {
    std::int64_t folder = GetActiveFolderID();
    auto addRecipe = [&]() -> std::int64_t {
      database::CreateHistoryParams c = backend::NewHistoryEntry(params, folder);
      c.BatchVars = vars;
      auto id = db_->AddPromptToHistory(c);
      if (!id) {
        spdlog::error("Failed to save batch recipe: {}", id.error().Text());
        return 0;
      }
      return *id;
    };
    if (mode == "new") {
      historyID = addRecipe();
    } else if (mode == "update" && recipeId > 0) {
      if (auto updated = db_->UpdateBatchRecipe(recipeId, params.UserPrompt, vars); !updated) {
        spdlog::error("Failed to update batch recipe: {}", updated.error().Text());
      } else {
        historyID = recipeId;
      }
    } else if (auto found = db_->FindBatchRecipe(params.UserPrompt, folder); !found) {
      spdlog::error("Failed to look up batch recipe: {}", found.error().Text());
    } else if (*found > 0) {
      if (auto updated = db_->UpdatePromptHistoryBatchVars(*found, vars); !updated)
        spdlog::error("Failed to update batch recipe: {}", updated.error().Text());
      // The id is kept even if storing the new values failed: the recipe exists, so the images can
      // still join it.
      historyID = *found;
    } else {
      historyID = addRecipe();
    }
  }

  const auto combinations = variables::GenerateValueCombinations(vars);
  std::vector<std::optional<int>> passes;
  if (anchorPasses) {
    for (int id : *params.BrandAnchorIDs) passes.emplace_back(id);
  } else {
    // One empty pass makes the loop below run once without an anchor.
    passes.emplace_back(std::nullopt);
  }

  std::vector<queue::GenerationParams> jobs;
  jobs.reserve(passes.size() * combinations.size());
  // Two anchors and the colours red and blue give 2 x 2 = 4 jobs: both colours for the first
  // anchor, then both for the second. An id missing from the database still gets its jobs, with
  // the page's prompt.
  for (const auto& pass : passes) {
    const database::BrandAnchor* anchor = nullptr;
    if (pass)
      if (auto it = anchors.find(*pass); it != anchors.end()) anchor = &it->second;
    for (const auto& combination : combinations) {
      queue::GenerationParams p = params;
      p.HistoryID = historyID;
      p.BatchValues = combination;
      // This comes before AnchorPrompt, which needs the filled-in text: "a $color$ car" becomes "a
      // red car", and an anchor "pa" then makes it "pa, a red car".
      p.UserPrompt = variables::Substitute(params.UserPrompt, combination);
      if (anchor) {
        p.GenerationPrompt = backend::AnchorPrompt(anchor->Prompt, p.UserPrompt);
        p.BrandAnchorID = static_cast<int>(anchor->ID);
        p.BrandAnchorName = anchor->Name;
        p.BrandAnchorIDs = std::vector<int>{static_cast<int>(anchor->ID)};
      } else {
        p.GenerationPrompt = variables::Substitute(params.GenerationPrompt, combination);
      }
      jobs.push_back(std::move(p));
    }
  }

  // One update for the whole batch: a thousand snapshots of the list would only keep
  // the page busy redrawing.
  return queueManager_->AddJobs(jobs, queue::JobType::kGenerate);
}

void App::bindBatch(shell::Registry& r) {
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
