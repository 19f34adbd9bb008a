/*
 * Reads the settings records of several image tools into one ImageSettings shape. The JSON readers
 * each hand ReadRecord a table of their tool's key names, then treat by hand what a flat lookup
 * cannot express, such as nested models or a combined resolution. ReadDream instead splits a
 * command-line style text into words. Results pass through Found, which settles the size and names
 * the tool only if some field was filled.
 */
#include "metadata/tool_records.h"

#include <cctype>
#include <vector>

#include "metadata/fields.h"

namespace brishka::metadata::detail {
namespace {

using core::FindKey;
using core::json;

// PairSize goes first so that HasFields judges the fields as they will be returned.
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
    // Only digits count, so signs and points act as separators: "7.5" yields 7 and 5. A run that
    // IntFromText refuses is left out.
    std::size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (auto n = IntFromText(text.substr(i, end - i))) out.push_back(*n);
    i = end;
  }
  return out;
}

// The keys under which a flat JSON record keeps each field; empty for a field it does not
// keep there.
struct RecordKeys {
  // Callers name just the keys their tool has and the rest stay empty. Designated initializers
  // must follow this declaration order.
  std::string_view prompt, negative_prompt, seed, steps, width, height, model, sampler, cfg;
};

ImageSettings ReadRecord(const json& record, const RecordKeys& keys) {
  // An empty key gives null without a lookup, so a member whose name happens to be empty is not
  // taken for a field.
  auto at = [&](std::string_view key) { return key.empty() ? nullptr : FindKey(record, key); };
  ImageSettings s;
  SetText(s.prompt, AsText(at(keys.prompt)));
  SetText(s.negative_prompt, AsText(at(keys.negative_prompt)));
  SetSeed(s.seed, AsInt(at(keys.seed)));
  SetCount(s.steps, AsInt(at(keys.steps)));
  SetCount(s.width, AsInt(at(keys.width)));
  SetCount(s.height, AsInt(at(keys.height)));
  SetText(s.model, AsText(at(keys.model)));
  SetText(s.sampler, AsText(at(keys.sampler)));
  SetCfg(s.cfg, AsDouble(at(keys.cfg)));
  return s;
}

}  // namespace

ImageSettings ReadInvokeAI(const json& record) {
  ImageSettings s = ReadRecord(record, {.prompt = "positive_prompt", .negative_prompt = "negative_prompt",
                                        .seed = "seed", .steps = "steps", .width = "width", .height = "height",
                                        .sampler = "scheduler", .cfg = "cfg_scale"});
  // The model is either an object with a name inside or a plain value.
  if (const json* model = FindKey(record, "model"); model && model->is_object()) {
    SetText(s.model, AsText(FindKey(*model, "name")));
    if (!s.model) SetText(s.model, AsText(FindKey(*model, "model_name")));  // before version 4
  } else {
    // `model` is null here when the key is absent, otherwise a value that is not an object.
    SetText(s.model, AsText(model));
  }
  return Found(std::move(s), Tool::kInvokeAI);
}

ImageSettings ReadInvokeAILegacy(const json& record) {
  const json* image = FindKey(record, "image");
  // Without the "image" object nothing is read, not even the model name beside it.
  if (!image || !image->is_object()) return {};
  ImageSettings s = ReadRecord(*image, {.seed = "seed", .steps = "steps", .width = "width", .height = "height",
                                        .sampler = "sampler", .cfg = "cfg_scale"});
  // The prompt is a text or a list of weighted prompts; the first one is the prompt.
  const json* prompt = FindKey(*image, "prompt");
  if (prompt && prompt->is_array() && !prompt->empty()) prompt = FindKey(prompt->front(), "prompt");
  SetText(s.prompt, AsText(prompt));
  // The model sits in the outer record, not under "image".
  SetText(s.model, AsText(FindKey(record, "model_weights")));
  return Found(std::move(s), Tool::kInvokeAI);
}

ImageSettings ReadDream(std::string_view text) {
  ImageSettings s;
  std::string_view options;
  if (text.starts_with('"')) {
    // Searching from the end keeps quotes inside the prompt: "a "red" cat" -s 50 gives the prompt
    // a "red" cat.
    const std::size_t close = text.rfind('"');
    // The opening quote is the only one, so the prompt has no end and no field is read.
    if (close == 0) return s;
    SetText(s.prompt, std::string(text.substr(1, close - 1)));
    options = text.substr(close + 1);
  } else {
    // An unquoted prompt ends at the first space followed by a hyphen: in a cat -s 50 it is "a
    // cat". With no such place the whole text is the prompt.
    const std::size_t first_option = text.find(" -");
    SetText(s.prompt, std::string(text.substr(0, first_option)));
    if (first_option != std::string_view::npos) options = text.substr(first_option);
  }
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < options.size();) {
    // Clamping turns "not found" into the end of the text; repeated spaces give end == i and add
    // no word.
    const std::size_t end = std::min(options.find(' ', i), options.size());
    if (end > i) words.push_back(options.substr(i, end - i));
    i = end + 1;
  }
  // Stops before the last word so that a value always follows. Stepping by one word, not two,
  // keeps an unknown switch without a value from shifting the later pairs.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string_view option = words[i], value = words[i + 1];
    // Case matters here: -s is the steps and -S the seed.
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
  ImageSettings s = ReadRecord(record, {.prompt = "Prompt", .negative_prompt = "Negative Prompt", .seed = "Seed",
                                        .steps = "Steps", .model = "Base Model", .sampler = "Sampler",
                                        .cfg = "Guidance Scale"});
  if (auto resolution = AsText(FindKey(record, "Resolution"))) {
    // Exactly two numbers are required, because with any other count it is unclear which are width
    // and height; the size then stays unset.
    if (auto numbers = WholeNumbers(*resolution); numbers.size() == 2) {
      SetCount(s.width, numbers[0]);
      SetCount(s.height, numbers[1]);
    }
  }
  return Found(std::move(s), Tool::kFooocus);
}

ImageSettings ReadNovelAI(const json* comment, std::string_view description, std::string_view source) {
  ImageSettings s;
  if (comment)
    s = ReadRecord(*comment, {.prompt = "prompt", .negative_prompt = "uc", .seed = "seed", .steps = "steps",
                              .width = "width", .height = "height", .sampler = "sampler", .cfg = "scale"});
  // The description only fills in when the comment object is null or gave no prompt.
  if (!s.prompt) SetText(s.prompt, std::string(description));
  // No model key is passed to ReadRecord above, so the model comes from `source` alone.
  SetText(s.model, std::string(source));
  return Found(std::move(s), Tool::kNovelAI);
}

}  // namespace brishka::metadata::detail
