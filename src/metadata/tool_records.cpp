#include "metadata/tool_records.h"

#include <cctype>
#include <vector>

#include "metadata/fields.h"

namespace brishka::metadata::detail {
namespace {

using core::FindKey;
using core::json;

ImageSettings Found(ImageSettings s, Tool tool) {
  PairSize(s);
  s.tool = HasFields(s) ? tool : Tool::kNone;
  return s;
}

// The whole numbers in `text`, in order ("(1152, 896)" holds 1152 and 896).
std::vector<std::int64_t> WholeNumbers(std::string_view text) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (auto n = IntFromText(text.substr(i, end - i))) out.push_back(*n);
    i = end;
  }
  return out;
}

}  // namespace

ImageSettings ReadInvokeAI(const json& record) {
  ImageSettings s;
  SetText(s.prompt, AsText(FindKey(record, "positive_prompt")));
  SetText(s.negative_prompt, AsText(FindKey(record, "negative_prompt")));
  SetSeed(s.seed, AsInt(FindKey(record, "seed")));
  SetCount(s.steps, AsInt(FindKey(record, "steps")));
  SetCount(s.width, AsInt(FindKey(record, "width")));
  SetCount(s.height, AsInt(FindKey(record, "height")));
  SetCfg(s.cfg, AsDouble(FindKey(record, "cfg_scale")));
  SetText(s.sampler, AsText(FindKey(record, "scheduler")));
  if (const json* model = FindKey(record, "model"); model && model->is_object()) {
    SetText(s.model, AsText(FindKey(*model, "name")));
    if (!s.model) SetText(s.model, AsText(FindKey(*model, "model_name")));  // before version 4
  } else {
    SetText(s.model, AsText(model));
  }
  return Found(std::move(s), Tool::kInvokeAI);
}

ImageSettings ReadInvokeAILegacy(const json& record) {
  ImageSettings s;
  const json* image = FindKey(record, "image");
  if (!image || !image->is_object()) return s;
  // The prompt is a text or a list of weighted prompts; the first one is the prompt.
  const json* prompt = FindKey(*image, "prompt");
  if (prompt && prompt->is_array() && !prompt->empty()) prompt = FindKey(prompt->front(), "prompt");
  SetText(s.prompt, AsText(prompt));
  SetSeed(s.seed, AsInt(FindKey(*image, "seed")));
  SetCount(s.steps, AsInt(FindKey(*image, "steps")));
  SetCount(s.width, AsInt(FindKey(*image, "width")));
  SetCount(s.height, AsInt(FindKey(*image, "height")));
  SetCfg(s.cfg, AsDouble(FindKey(*image, "cfg_scale")));
  SetText(s.sampler, AsText(FindKey(*image, "sampler")));
  SetText(s.model, AsText(FindKey(record, "model_weights")));
  return Found(std::move(s), Tool::kInvokeAI);
}

ImageSettings ReadDream(std::string_view text) {
  ImageSettings s;
  std::string_view options;
  if (text.starts_with('"')) {
    const std::size_t close = text.rfind('"');
    if (close == 0) return s;
    SetText(s.prompt, std::string(text.substr(1, close - 1)));
    options = text.substr(close + 1);
  } else {
    const std::size_t first_option = text.find(" -");
    SetText(s.prompt, std::string(text.substr(0, first_option)));
    if (first_option != std::string_view::npos) options = text.substr(first_option);
  }
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < options.size();) {
    const std::size_t end = std::min(options.find(' ', i), options.size());
    if (end > i) words.push_back(options.substr(i, end - i));
    i = end + 1;
  }
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string_view option = words[i], value = words[i + 1];
    if (option == "-s" || option == "--steps") SetCount(s.steps, IntFromText(value));
    else if (option == "-S" || option == "--seed") SetSeed(s.seed, IntFromText(value));
    else if (option == "-W" || option == "--width") SetCount(s.width, IntFromText(value));
    else if (option == "-H" || option == "--height") SetCount(s.height, IntFromText(value));
    else if (option == "-C" || option == "--cfg_scale") SetCfg(s.cfg, DoubleFromText(value));
    else if (option == "-A" || option == "--sampler") SetText(s.sampler, std::string(value));
  }
  return Found(std::move(s), Tool::kInvokeAI);
}

ImageSettings ReadFooocus(const json& record) {
  ImageSettings s;
  SetText(s.prompt, AsText(FindKey(record, "Prompt")));
  SetText(s.negative_prompt, AsText(FindKey(record, "Negative Prompt")));
  SetSeed(s.seed, AsInt(FindKey(record, "Seed")));
  SetCount(s.steps, AsInt(FindKey(record, "Steps")));
  if (auto resolution = AsText(FindKey(record, "Resolution"))) {
    if (auto numbers = WholeNumbers(*resolution); numbers.size() == 2) {
      SetCount(s.width, numbers[0]);
      SetCount(s.height, numbers[1]);
    }
  }
  SetText(s.model, AsText(FindKey(record, "Base Model")));
  SetText(s.sampler, AsText(FindKey(record, "Sampler")));
  SetCfg(s.cfg, AsDouble(FindKey(record, "Guidance Scale")));
  return Found(std::move(s), Tool::kFooocus);
}

ImageSettings ReadNovelAI(const json* comment, std::string_view description, std::string_view source) {
  ImageSettings s;
  if (comment) {
    SetText(s.prompt, AsText(FindKey(*comment, "prompt")));
    SetText(s.negative_prompt, AsText(FindKey(*comment, "uc")));
    SetSeed(s.seed, AsInt(FindKey(*comment, "seed")));
    SetCount(s.steps, AsInt(FindKey(*comment, "steps")));
    SetCount(s.width, AsInt(FindKey(*comment, "width")));
    SetCount(s.height, AsInt(FindKey(*comment, "height")));
    SetCfg(s.cfg, AsDouble(FindKey(*comment, "scale")));
    SetText(s.sampler, AsText(FindKey(*comment, "sampler")));
  }
  if (!s.prompt) SetText(s.prompt, std::string(description));
  SetText(s.model, std::string(source));
  return Found(std::move(s), Tool::kNovelAI);
}

}  // namespace brishka::metadata::detail
