/*
 * Finds dollar-delimited variables in prompts, fills them in and recovers their values from
 * finished text. FindAll supplies the byte ranges that both DetectVariables and ExtractValues work
 * from, while Substitute goes through replaceCaseInsensitive instead of the pattern. Names are
 * compared after Fold, which is also what LowerName returns, so detection, extraction and
 * replacement agree on which spellings are the same variable.
 */
#include "variables/variables.h"

#include <re2/re2.h>

#include <cstring>
#include <functional>
#include <string_view>

namespace brishka::variables {
namespace {

// One or more of: an ASCII letter, or ä ö ü Ä Ö Ü ß in UTF-8.
constexpr const char* kVariablePattern = "\\$((?:[a-zA-Z]|ä|ö|ü|Ä|Ö|Ü|ß)+)\\$";

// Compiled on first use and then shared; initialisation of a function-local static is thread-safe.
const RE2& VariableRE() {
  static const RE2 re(kVariablePattern);
  return re;
}

// Keys must be in folded form, because DetectVariables looks names up after LowerName; a key with
// a capital would never be found.
const std::map<std::string, VariableType>& TypeTable() {
  static const std::map<std::string, VariableType> table = {
      {"color", "color"},   {"colour", "color"},   {"farbe", "color"},
      {"gender", "gender"}, {"age", "age"},        {"style", "style"},
      {"stil", "style"},    {"time", "time"},      {"zeit", "time"},
      {"weather", "weather"}, {"wetter", "weather"}, {"season", "season"},
      {"jahreszeit", "season"}, {"month", "month"}, {"monat", "month"},
      {"mood", "mood"},     {"number", "number"},  {"anzahl", "number"},
      {"size", "size"},     {"größe", "size"},
  };
  return table;
}

// Counts matches, not distinct names: "$x$" written 65 times is already too many.
constexpr std::size_t kMaxExtractVariables = 64;
constexpr std::size_t kMaxExtractTemplate = 16 << 10;

struct Match {
  std::size_t begin = 0, end = 0;  // of the whole match
  std::string name;                // as written
};

// Matches do not overlap, as a closing dollar sign is used up by its match: "$a$b$" yields "$a$"
// alone. A match is at least three bytes long, so pos moves forward and the loop ends.
std::vector<Match> FindAll(const std::string& text) {
  std::vector<Match> out;
  re2::StringPiece input(text);
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         VariableRE().Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    // The groups point into text itself, so subtracting pointers gives byte offsets.
    std::size_t begin = groups[0].data() - text.data();
    std::size_t end = begin + groups[0].size();
    out.push_back({begin, end, std::string(groups[1])});
    pos = end;
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// ASCII case folding plus Ä Ö Ü -> ä ö ü (same length in UTF-8: C3 84/96/9C -> C3 A4/B6/BC).
// Folding keeps byte lengths, so positions found in the folded text are positions in
// the original.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = out[i];
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      unsigned char d = out[i + 1];
      if (d == 0x84 || d == 0x96 || d == 0x9C) out[i + 1] = static_cast<char>(d + 0x20);
      // Steps over the second byte of the pair. Other letters led by C3, such as ß, stay as they
      // are, and so does a lone C3 at the end.
      ++i;
    }
  }
  return out;
}

}  // namespace

void to_json(nlohmann::json& j, const DetectedVariable& v) {
  j = nlohmann::json{
      {"name", v.Name}, {"type", v.Type}, {"original", v.Original}, {"position", v.Position}};
}

std::string LowerName(const std::string& name) { return Fold(name); }

std::vector<DetectedVariable> DetectVariables(const std::string& prompt) {
  std::vector<DetectedVariable> out;
  std::vector<std::string> seen;
  for (const auto& m : FindAll(prompt)) {
    std::string name = LowerName(m.name);
    bool known = false;
    for (const auto& s : seen) known = known || s == name;
    if (known) continue;
    seen.push_back(name);
    auto it = TypeTable().find(name);
    // Original and position belong to the first spelling met. Positions count bytes, so in "ä $x$"
    // the variable is at 3.
    out.push_back({name, it == TypeTable().end() ? "unknown" : it->second,
                   prompt.substr(m.begin, m.end - m.begin), static_cast<int>(m.begin)});
  }
  return out;
}

std::optional<Combination> ExtractValues(const std::string& templ, const std::string& generated) {
  auto matches = FindAll(templ);
  if (matches.empty() || generated.empty()) return std::nullopt;
  // Matching costs the text's length times the pattern's size; a template beyond any
  // real prompt (or with more variables than a batch ever has) answers none instead.
  if (matches.size() > kMaxExtractVariables || templ.size() > kMaxExtractTemplate)
    return std::nullopt;

  // The flags ignore case and let a value span lines. The template "a $x$ dog" becomes the literal
  // "a ", a lazy group, the literal " dog" and an end anchor.
  std::string pattern = "(?is)";
  std::size_t last = 0;
  for (const auto& m : matches) {
    pattern += RE2::QuoteMeta(re2::StringPiece(templ.data() + last, m.begin - last));
    pattern += "(.+?)";
    last = m.end;
  }
  pattern += RE2::QuoteMeta(re2::StringPiece(templ.data() + last, templ.size() - last));
  // Without the anchor a lazy group at the end of the template would stop after one character. The
  // start is not anchored, so text in front of the template's first literal is accepted.
  pattern += "$";

  RE2::Options options;
  options.set_log_errors(false);
  // A pattern that does not fit in this memory leaves re not ok, which is answered with nullopt
  // below.
  options.set_max_mem(8 << 20);
  RE2 re(pattern, options);
  if (!re.ok()) return std::nullopt;
  const int n = re.NumberOfCapturingGroups();
  if (n != static_cast<int>(matches.size())) return std::nullopt;
  std::vector<re2::StringPiece> groups(n + 1);
  if (!re.Match(generated, 0, generated.size(), RE2::UNANCHORED, groups.data(), n + 1))
    return std::nullopt;

  Combination out;
  std::map<std::string, std::string> byLower;
  for (int i = 0; i < n; ++i) {
    // Group 0 is the whole match, so variable i is in group i + 1.
    std::string value = TrimSpace(groups[i + 1]);
    if (value.empty()) return std::nullopt;
    std::string lower = LowerName(matches[i].name);
    auto [it, inserted] = byLower.emplace(lower, value);
    // Repeats of a name in any letter case must have captured exactly the same trimmed value, yet
    // each spelling gets its own key in the result.
    if (!inserted && it->second != value) return std::nullopt;
    out[matches[i].name] = value;
  }
  return out;
}

std::vector<Combination> GenerateValueCombinations(const BatchVars& vars) {
  // Starting from one empty combination makes the product work: lists of 2 and 3 values grow it
  // from 1 to 2 to 6. An empty list has to be skipped, or it would reduce everything to none.
  std::vector<Combination> out{Combination{}};
  for (const auto& [name, values] : vars) {
    if (values.empty()) continue;
    std::vector<Combination> next;
    next.reserve(out.size() * values.size());
    for (const auto& partial : out)
      for (const auto& value : values) {
        next.push_back(partial);
        next.back()[name] = value;
      }
    out = std::move(next);
  }
  return out;
}

std::string replaceCaseInsensitive(const std::string& text, const std::string& search,
                                   const std::string& replacement) {
  if (search.empty()) return text;
  const std::string foldedText = Fold(text);
  const std::string foldedSearch = Fold(search);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // std::string_view::find is linear per call here: each call resumes after the last hit.
  std::boyer_moore_horspool_searcher searcher(foldedSearch.begin(), foldedSearch.end());
  while (pos <= text.size()) {
    auto [b, e] = searcher(foldedText.begin() + pos, foldedText.end());
    if (b == foldedText.end()) break;
    std::size_t at = b - foldedText.begin();
    out.append(text, pos, at - pos);
    out += replacement;
    // Resumes behind the hit in the source text, so a replacement is not searched again: replacing
    // "a" by "aa" in "aba" gives "aabaa".
    pos = at + foldedSearch.size();
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

// Names are applied in map order, each to the result of the one before. With a = "$b$" and b =
// "2", "$a$" therefore ends as "2".
std::string Substitute(const std::string& text, const Combination& combination) {
  std::string out = text;
  for (const auto& [name, value] : combination)
    out = replaceCaseInsensitive(out, "$" + name + "$", value);
  return out;
}

}  // namespace brishka::variables
