// What a model is used for. The page names a task when it lists the models that can do
// it (ListModelsForTask: analysis, optimization, translation) and reads the recommended
// model of each task by its name (GetRecommendedModels).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "core/enum_names.h"

namespace brishka::models {

enum class ModelTask { kAnalysis, kImprovement, kOptimization, kTranslation, kUpscale };
constexpr core::EnumTable<ModelTask, 5> EnumNames(ModelTask) {
  return {{{ModelTask::kAnalysis, "analysis"},
           {ModelTask::kImprovement, "improvement"},
           {ModelTask::kOptimization, "optimization"},
           {ModelTask::kTranslation, "translation"},
           {ModelTask::kUpscale, "upscale"}}};
}

// The model suggested to a user who has none for a task yet.
inline constexpr std::array<std::pair<ModelTask, std::string_view>, 5> kRecommendedModels = {{
    {ModelTask::kAnalysis, "qwen3-vl:4b"},
    {ModelTask::kImprovement, "gnokit/improve-prompt"},
    {ModelTask::kOptimization, "gnokit/improve-prompt"},
    {ModelTask::kTranslation, "translategemma:4b"},
    {ModelTask::kUpscale, "realesrgan-x4plus"},
}};

constexpr std::string_view RecommendedModel(ModelTask task) {
  for (auto [t, model] : kRecommendedModels)
    if (t == task) return model;
  return {};
}

// The capability a server must report for a model to be listed for `task`: "vision"
// for analysis, "completion" for optimization and translation; none for the tasks that
// are not listed by capability.
constexpr std::optional<std::string_view> RequiredCapability(ModelTask task) {
  switch (task) {
    case ModelTask::kAnalysis:
      return "vision";
    case ModelTask::kOptimization:
    case ModelTask::kTranslation:
      return "completion";
    default:
      return std::nullopt;
  }
}

// Whether a model's name marks it as one that reads images ("llava" or "vision" in
// it, in any case).
bool LooksMultimodal(std::string_view name);

}  // namespace brishka::models
