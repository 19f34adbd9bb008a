/*
 * Settles which brand anchors apply, looks up their prompts and joins them in front of the user's
 * prompt.
 */
#include "backend/prompt.h"

#include <algorithm>

#include "core/strings.h"

namespace brishka::backend {

std::string ComposePrompt(const std::vector<std::string>& anchorPrompts, std::string_view prompt) {
  std::string out;
  for (const auto& anchor : anchorPrompts) {
    // Trimming serves only this test: a blank anchor adds no stray ", ", while any other is added
    // with its spaces kept.
    if (core::TrimSpace(anchor).empty()) continue;
    out += anchor;
    out += ", ";
  }
  out += prompt;
  return out;
}

std::vector<std::int64_t> ChosenAnchorIDs(const generation::Settings& settings) {
  // The list wins over the single id, which counts only when the list is missing or empty.
  if (settings.BrandAnchorIDs && !settings.BrandAnchorIDs->empty()) return *settings.BrandAnchorIDs;
  if (settings.BrandAnchorID != 0) return {settings.BrandAnchorID};
  return {};
}

std::vector<std::string> AnchorPrompts(const std::vector<database::BrandAnchor>& anchors,
                                       const std::vector<std::int64_t>& ids) {
  std::vector<std::string> prompts;
  for (std::int64_t id : ids) {
    auto it = std::find_if(anchors.begin(), anchors.end(),
                           [id](const database::BrandAnchor& a) { return a.ID == id; });
    // An id without an anchor is skipped.
    if (it != anchors.end()) prompts.push_back(it->Prompt);
  }
  return prompts;
}

}  // namespace brishka::backend
