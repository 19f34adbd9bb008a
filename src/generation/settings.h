// The settings an image is generated with: model, size, steps, seed, the negative
// prompt and the chosen brand anchors. Every record that carries them (the queue's job parameters, history
// entries and image rows, the page's records) embeds this one as its base, so a new
// setting is added here, in its JSON form below and where it is stored, and reaches
// every record with it.
//
// JSON: the keys written beside each field. An embedding record writes these keys into
// its own object and reads them from it; its own keys never clash with them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brishka::generation {

struct Settings {
  std::string Model;                                        // "model"
  int Width = 0;                                            // "width"
  int Height = 0;                                           // "height"
  int NumInferenceSteps = 0;                                // "num_inference_steps"
  std::int64_t Seed = 0;                                    // "seed": -1 asks for a random one
  std::string NegativePrompt;                               // "negative_prompt": what the image
                                                            // should not show; "" for none
  std::int64_t BrandAnchorID = 0;                           // "brand_anchor_id": the first chosen
  std::optional<std::vector<std::int64_t>> BrandAnchorIDs;  // "brand_anchor_ids": in the user's
                                                            // order; null when absent

  // The settings part of an embedding record, to copy settings between records without
  // naming each field: `row.settings() = params.settings();`.
  Settings& settings() { return *this; }
  const Settings& settings() const { return *this; }

  bool operator==(const Settings&) const = default;
};

// An object holding the keys above; absent ids are written as null.
void to_json(nlohmann::json& j, const Settings& s);
// Lenient: keys match without regard to ASCII case; a key that is missing or null keeps
// the zero value. A value of the wrong type throws std::invalid_argument, a number the
// field cannot hold (a width of 7e30, a seed of 1e300) std::out_of_range; both name the
// key.
void from_json(const nlohmann::json& j, Settings& s);

}  // namespace brishka::generation
