// Prompt variables: words between dollar signs ("$color$") whose values a batch
// expands into one job per combination. Names are ASCII letters or the German letters
// ä ö ü Ä Ö Ü ß, compared without regard to case.
//
// Every operation runs in time linear in its input (RE2 for the patterns, a single
// pass for the replacements), whatever the text holds. Stateless; safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brishka::variables {

using VariableType = std::string;

struct DetectedVariable {
  std::string Name;   // "name": lower case
  VariableType Type;  // "type": from the fixed table, "unknown" otherwise
  std::string Original;  // "original": the match as written, dollar signs included
  int Position = 0;      // "position": byte offset of the first dollar sign
  bool operator==(const DetectedVariable&) const = default;
};
void to_json(nlohmann::json& j, const DetectedVariable& v);

using BatchVars = std::map<std::string, std::vector<std::string>>;
using Combination = std::map<std::string, std::string>;

// The variables of `prompt` in order of first appearance, each name once.
std::vector<DetectedVariable> DetectVariables(const std::string& prompt);

// The values that turned `templ` into `generated`, keyed by the names as written in the
// template; nullopt when the two do not fit together, and for a template of more than
// 64 variables or 16 KiB (the match would cost text length times template size).
std::optional<Combination> ExtractValues(const std::string& templ, const std::string& generated);

// The cartesian product of the value lists (one empty combination without variables);
// a variable with no values is left out of every combination.
std::vector<Combination> GenerateValueCombinations(const BatchVars& vars);

// Replaces every "$name$" of the combination (letter case ignored) by its value.
std::string Substitute(const std::string& text, const Combination& combination);

// Replaces every occurrence of `search` (letters compared without regard to case) by
// `replacement`; the text between occurrences is copied from the original unchanged.
std::string replaceCaseInsensitive(const std::string& text, const std::string& search,
                                   const std::string& replacement);

// Lower case of ASCII letters and of Ä Ö Ü (to ä ö ü); every other byte unchanged.
std::string LowerName(const std::string& name);

}  // namespace brishka::variables
