/*
 * Converts recipes between JSON and structs and decodes the compiled-in text. Bundled() parses the
 * text, then the vector conversion calls from_json for each recipe and, through "items", for each
 * item. Exceptions thrown during that conversion are caught there and turned into an error result.
 */
#include "showcase/recipe.h"

#include "core/json.h"
#include "core/try.h"

namespace brishka::showcase {

namespace detail {
std::string_view RecipesJSON();  // generated from recipes.json at build time
}

using nlohmann::json;

void to_json(json& j, const Item& i) {
  j = json{{"label", i.Label}, {"value", i.Value}, {"image", i.Image}};
}

void from_json(const json& j, Item& i) {
  // Clearing first means an absent or null image ends up empty, not left over. The label and value
  // are required: at() throws without them.
  i = {};
  j.at("label").get_to(i.Label);
  j.at("value").get_to(i.Value);
  if (auto v = core::FindKey(j, "image"); v && !v->is_null()) v->get_to(i.Image);
}

void to_json(json& j, const Recipe& r) {
  j = json{{"folder", r.Folder}, {"variable", r.Variable}, {"base", r.Base}, {"prompt", r.Prompt}};
  if (r.Seed != 0) j["seed"] = r.Seed;
  j["width"] = r.Width;
  j["height"] = r.Height;
  j["items"] = r.Items;
}

void from_json(const json& j, Recipe& r) {
  r = {};
  // A missing or null key keeps the default from the reset above, but a value of the wrong type
  // still throws.
  auto get = [&j](const char* key, auto& out) {
    if (auto v = core::FindKey(j, key); v && !v->is_null()) v->get_to(out);
  };
  get("folder", r.Folder);
  get("variable", r.Variable);
  get("base", r.Base);
  get("prompt", r.Prompt);
  get("seed", r.Seed);
  get("width", r.Width);
  get("height", r.Height);
  get("items", r.Items);
}

std::vector<std::string> Recipe::Values() const {
  std::vector<std::string> values;
  values.reserve(Items.size());
  for (const auto& item : Items) values.push_back(item.Value);
  return values;
}

std::string_view BundledJSON() { return detail::RecipesJSON(); }

Result<std::vector<Recipe>> Bundled() {
  BRK_TRY_ASSIGN(auto parsed, core::Parse(BundledJSON()));
  try {
    return parsed.get<std::vector<Recipe>>();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace brishka::showcase
