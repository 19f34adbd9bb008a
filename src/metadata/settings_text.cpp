/*
 * Copies a recorded generation into ImageSettings field by field and renders web UI text from that
 * same object, so the text can hold nothing that FromRecord left out.
 */
#include "metadata/settings_text.h"

#include "metadata/fields.h"

namespace brishka::metadata {

ImageSettings FromRecord(std::string_view prompt, const generation::Settings& s) {
  ImageSettings out;
  out.tool = Tool::kBrishka;
  detail::SetText(out.prompt, std::string(prompt));
  detail::SetText(out.negative_prompt, s.NegativePrompt);
  detail::SetCount(out.steps, s.NumInferenceSteps);
  if (s.Seed != -1) detail::SetSeed(out.seed, s.Seed);
  detail::SetCount(out.width, s.Width);
  detail::SetCount(out.height, s.Height);
  // Follows both size calls, since it works on the two together.
  detail::PairSize(out);
  detail::SetText(out.model, s.Model);
  return out;
}

std::string RecordText(std::string_view prompt, const generation::Settings& s) {
  return RenderWebUIText(FromRecord(prompt, s));
}

}  // namespace brishka::metadata
