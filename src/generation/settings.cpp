#include "generation/settings.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

#include "core/json.h"

namespace brishka::generation {
namespace {

// Decodes j[key] into `out` when present and not null. A number the field cannot hold
// is told apart from a wrong type: the queue's callers refuse it as out of range.
template <class T>
void Take(const nlohmann::json& j, std::string_view key, T& out) {
  const nlohmann::json* v = core::FindKey(j, key);
  if (!v || v->is_null()) return;
  if (!core::NumbersFit<T>(*v))
    throw std::out_of_range(fmt::format("cannot decode \"{}\": number out of range", key));
  try {
    out = v->get<T>();
  } catch (const std::exception& e) {
    throw std::invalid_argument(fmt::format("cannot decode \"{}\": {}", key, e.what()));
  }
}

// A list that may be absent: missing or null stays nullopt.
template <class T>
void Take(const nlohmann::json& j, std::string_view key, std::optional<T>& out) {
  const nlohmann::json* v = core::FindKey(j, key);
  if (!v || v->is_null()) return;
  Take(j, key, out.emplace());
}

}  // namespace

void to_json(nlohmann::json& j, const Settings& s) {
  j = nlohmann::json{{"model", s.Model},
                     {"width", s.Width},
                     {"height", s.Height},
                     {"num_inference_steps", s.NumInferenceSteps},
                     {"seed", s.Seed},
                     {"negative_prompt", s.NegativePrompt},
                     {"brand_anchor_id", s.BrandAnchorID},
                     {"brand_anchor_ids", core::OrNull(s.BrandAnchorIDs)}};
}

void from_json(const nlohmann::json& j, Settings& s) {
  s = Settings{};
  Take(j, "model", s.Model);
  Take(j, "width", s.Width);
  Take(j, "height", s.Height);
  Take(j, "num_inference_steps", s.NumInferenceSteps);
  Take(j, "seed", s.Seed);
  Take(j, "negative_prompt", s.NegativePrompt);
  Take(j, "brand_anchor_id", s.BrandAnchorID);
  Take(j, "brand_anchor_ids", s.BrandAnchorIDs);
}

}  // namespace brishka::generation
