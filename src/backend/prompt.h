// The generation prompt: what the image model is sent for a user prompt and the brand
// anchors chosen for it. The page composes the same text for its request by the same
// rule (frontend/src/features/studio/rules.ts, composePrompt); the backend composes it
// again where it replaces the page's text: a batch over anchors (one job per anchor), a
// batch over variable values, and after translating the user prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/records.h"
#include "generation/settings.h"

namespace brishka::backend {

// The prompts of the anchors that are not blank, in the order given, each followed by
// ", ", then `prompt`; `prompt` alone when none is left.
std::string ComposePrompt(const std::vector<std::string>& anchorPrompts, std::string_view prompt);

// The anchors the settings choose, in the user's order: the id list when it holds any,
// else the single id when it is not 0, else none.
std::vector<std::int64_t> ChosenAnchorIDs(const generation::Settings& settings);

// The prompts of the anchors with these ids, in the order of `ids`; an id without an
// anchor in `anchors` is left out.
std::vector<std::string> AnchorPrompts(const std::vector<database::BrandAnchor>& anchors,
                                       const std::vector<std::int64_t>& ids);

}  // namespace brishka::backend
