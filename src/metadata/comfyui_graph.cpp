// ComfyUI's graph: the settings of its sampler node, found by following links (the rules
// are in image_settings.h).
#include <algorithm>
#include <charconv>
#include <limits>
#include <span>
#include <vector>

#include "core/strings.h"
#include "metadata/fields.h"
#include "metadata/tool_records.h"

namespace brishka::metadata::detail {
namespace {

using core::json;
using namespace std::string_view_literals;

// Inputs through which nodes that make a text or a number hand it on (primitive and
// text nodes of ComfyUI and of common extensions).
constexpr std::string_view kTextInputs[] = {"text"sv, "string"sv, "value"sv, "prompt"sv, "text_g"sv};
constexpr std::string_view kNumberInputs[] = {"value"sv, "seed"sv, "noise_seed"sv, "int"sv, "float"sv, "number"sv};
// Inputs through which conditioning passes on unchanged in meaning (combining, area,
// timestep range...).
constexpr std::string_view kConditioningInputs[] = {"conditioning"sv, "conditioning_1"sv, "conditioning_to"sv,
                                                    "conditioning_from"sv, "conditioning_2"sv};
// Inputs through which latents pass on (upscaling, batching, noise...).
constexpr std::string_view kLatentInputs[] = {"latent_image"sv, "samples"sv, "latent"sv, "samples1"sv};

class Graph {
 public:
  explicit Graph(const json& nodes) : nodes_(nodes) {}

  static bool IsLink(const json& v) {
    return v.is_array() && v.size() == 2 && (v[0].is_string() || v[0].is_number_integer()) &&
           v[1].is_number_integer();
  }
  // The node a link points to, or null.
  const json* Target(const json& link) const {
    if (!IsLink(link)) return nullptr;
    const std::string id = link[0].is_string() ? link[0].get<std::string>() : link[0].dump();
    auto it = nodes_.find(id);
    return it == nodes_.end() || !it->is_object() ? nullptr : &*it;
  }

  // Keys are matched exactly, as ComfyUI writes them: a look-up then costs the same in a
  // node of any size.
  static const json* Field(const json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
  }
  static const json* Input(const json* node, std::string_view name) { return Field(Field(node, "inputs"), name); }
  static std::string ClassOf(const json* node) {
    const json* c = Field(node, "class_type");
    return c && c->is_string() ? core::AsciiLower(c->get_ref<const std::string&>()) : std::string();
  }

  // Whether a node's class names a sampler and it takes conditioning (directly or
  // through a guider).
  static bool IsSampler(const json* node) {
    return ClassOf(node).find("sampler") != std::string::npos && (Input(node, "positive") || Input(node, "guider"));
  }

  // The node that input `name` of `node` links to, or null.
  const json* Via(const json* node, std::string_view name) const {
    const json* in = Input(node, name);
    return in ? Target(*in) : nullptr;
  }

  // Input `name` of `node` as a plain value: a link is followed to the node making the
  // value, which gives its own input of that name or one of `producer_inputs`.
  const json* Value(const json* node, std::string_view name, std::span<const std::string_view> producer_inputs) const {
    const json* value = Input(node, name);
    for (int hop = 0; value && IsLink(*value); ++hop) {
      const json* source = Target(*value);
      if (!source || hop == kMaxLinkHops) return nullptr;
      value = Input(source, name);
      for (std::size_t i = 0; !value && i < producer_inputs.size(); ++i) value = Input(source, producer_inputs[i]);
    }
    return value;
  }

  // The prompt behind a conditioning input: through the nodes that pass conditioning
  // on to the text encoder that made it. Nodes that take and give both (ControlNet's)
  // pass their positive on at output 0 and their negative at output 1.
  std::optional<std::string> ConditioningText(const json* conditioning) const {
    for (int hop = 0; conditioning && IsLink(*conditioning) && hop < kMaxLinkHops; ++hop) {
      const json* node = Target(*conditioning);
      if (!node) return std::nullopt;
      for (std::string_view name : kTextInputs)
        if (auto text = AsText(Value(node, name, kTextInputs))) return text;
      if (Input(node, "positive") && Input(node, "negative")) {
        conditioning = Input(node, (*conditioning)[1] == 1 ? "negative" : "positive");
        continue;
      }
      conditioning = nullptr;
      for (std::size_t i = 0; !conditioning && i < std::size(kConditioningInputs); ++i)
        conditioning = Input(node, kConditioningInputs[i]);
    }
    return std::nullopt;
  }

  // The name of the model behind a model input: through the nodes that patch a model
  // (LoRAs, sampling settings) to the loader of a checkpoint or diffusion model.
  std::optional<std::string> ModelName(const json* model) const {
    for (int hop = 0; model && hop < kMaxLinkHops; ++hop) {
      const json* node = Target(*model);
      if (!node) return std::nullopt;
      for (std::string_view name : {"ckpt_name"sv, "unet_name"sv})
        if (auto text = AsText(Value(node, name, kTextInputs))) return text;
      model = Input(node, "model");
    }
    return std::nullopt;
  }

  // The size of the empty latent image a sampler starts from, through the nodes that
  // pass latents on; none when the latent comes from another sampler.
  std::optional<std::pair<std::int64_t, std::int64_t>> LatentSize(const json* sampler) const {
    const json* latent = nullptr;
    for (std::size_t i = 0; !latent && i < std::size(kLatentInputs); ++i) latent = Input(sampler, kLatentInputs[i]);
    for (int hop = 0; latent && hop < kMaxLinkHops; ++hop) {
      const json* node = Target(*latent);
      if (!node || IsSampler(node)) return std::nullopt;
      auto width = AsInt(Value(node, "width", kNumberInputs)), height = AsInt(Value(node, "height", kNumberInputs));
      if (width && height) return std::pair(*width, *height);
      latent = nullptr;
      for (std::size_t i = 0; !latent && i < std::size(kLatentInputs); ++i) latent = Input(node, kLatentInputs[i]);
    }
    return std::nullopt;
  }

  // The sampler nodes, in the order of their ids (numbers first, by value).
  std::vector<const json*> Samplers() const {
    std::vector<std::pair<std::string_view, const json*>> found;
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      const json* node = &*it;
      if (IsSampler(node)) found.emplace_back(it.key(), node);
    }
    auto number = [](std::string_view id) {
      std::uint64_t n = std::numeric_limits<std::uint64_t>::max();
      std::from_chars(id.data(), id.data() + id.size(), n);
      return n;
    };
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
      return number(a.first) < number(b.first);
    });
    std::vector<const json*> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
  }

  // The first node whose input `name` holds text (or links to it), as that text.
  std::optional<std::string> AnyText(std::string_view name) const {
    for (const auto& node : nodes_)
      if (auto text = AsText(Value(&node, name, kTextInputs))) return text;
    return std::nullopt;
  }

 private:
  const json& nodes_;
};

}  // namespace

ImageSettings ReadComfyUIGraph(const json& nodes) {
  ImageSettings s;
  if (!nodes.is_object()) return s;
  const Graph graph(nodes);
  const auto samplers = graph.Samplers();
  if (samplers.empty()) return s;
  // The first pass of a two-pass graph starts from an empty latent image; later passes
  // start from its result.
  const auto first_pass = std::find_if(samplers.begin(), samplers.end(),
                                       [&](const json* node) { return graph.LatentSize(node).has_value(); });
  const json* sampler = first_pass != samplers.end() ? *first_pass : samplers.front();
  // SamplerCustomAdvanced keeps its settings in the nodes it links to.
  const json* guider = graph.Via(sampler, "guider");
  auto value = [&](std::initializer_list<std::string_view> names, const json* helper) -> const json* {
    for (const json* node : {sampler, helper})
      for (std::string_view name : names)
        if (const json* v = graph.Value(node, name, kNumberInputs)) return v;
    return nullptr;
  };
  SetSeed(s.seed, AsInt(value({"seed", "noise_seed"}, graph.Via(sampler, "noise"))));
  SetCount(s.steps, AsInt(value({"steps"}, graph.Via(sampler, "sigmas"))));
  SetCfg(s.cfg, AsDouble(value({"cfg"}, guider)));
  SetText(s.sampler, AsText(value({"sampler_name"}, graph.Via(sampler, "sampler"))));

  auto input = [&](std::string_view name) {
    const json* in = Graph::Input(sampler, name);
    return in ? in : Graph::Input(guider, name);
  };
  const json* positive = input("positive");
  SetText(s.prompt, graph.ConditioningText(positive ? positive : Graph::Input(guider, "conditioning")));
  SetText(s.negative_prompt, graph.ConditioningText(input("negative")));
  SetText(s.model, graph.ModelName(input("model")));
  if (!s.model) SetText(s.model, graph.AnyText("ckpt_name"));
  if (auto size = graph.LatentSize(sampler)) {
    SetCount(s.width, size->first);
    SetCount(s.height, size->second);
  }
  PairSize(s);
  s.tool = HasFields(s) ? Tool::kComfyUI : Tool::kNone;
  return s;
}

}  // namespace brishka::metadata::detail
