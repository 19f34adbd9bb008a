// The showcase: the built-in example batch recipes (one prompt with one variable and a
// ready list of values each). The data is compiled into the program as JSON and decoded
// afresh on every call of Bundled(), so nothing here holds state.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brishka::showcase {

struct Item {
  std::string Label;  // "label": short display name
  std::string Value;  // "value": the text put in place of the variable
  std::string Image;  // "image": relative example picture path (never shipped or used)
};
void to_json(nlohmann::json& j, const Item& i);
void from_json(const nlohmann::json& j, Item& i);

struct Recipe {
  std::string Folder;    // "folder": folder the recipe goes into
  std::string Variable;  // "variable": name of the prompt variable
  std::string Base;      // "base": prompt without the variable (not used by the import)
  std::string Prompt;    // "prompt": contains the variable as $name$
  std::int64_t Seed = 0;  // "seed", left out when 0
  int Width = 0;          // "width": suggestion only
  int Height = 0;         // "height": suggestion only
  std::vector<Item> Items;  // "items"

  // The Value of every item, in item order.
  std::vector<std::string> Values() const;
};
void to_json(nlohmann::json& j, const Recipe& r);
void from_json(const nlohmann::json& j, Recipe& r);

// The JSON text compiled into the program.
std::string_view BundledJSON();

// Decodes the built-in data. Fails with the decoder's message (callers wrap it).
Result<std::vector<Recipe>> Bundled();

}  // namespace brishka::showcase
