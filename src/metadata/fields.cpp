/*
 * Converts loosely typed values, plain text or JSON, into the optional fields of ImageSettings. A
 * value passes through two stages: a converter answers nullopt for what it cannot take, and a
 * setter accepts that optional and leaves its field alone when it is empty or out of bounds, so
 * the calls nest without checks in between. Results from several sources are then merged, and a
 * size is kept or dropped as a pair. JSON text has its nesting measured before it is parsed.
 */
#include "metadata/fields.h"

#include <charconv>
#include <cmath>
#include <limits>


namespace brishka::metadata::detail {
namespace {

template <class T>
std::optional<T> NumberFromText(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n";
  const auto begin = text.find_first_not_of(ws);
  // Text that is empty or all white space has no number in it.
  if (begin == std::string_view::npos) return std::nullopt;
  text = text.substr(begin, text.find_last_not_of(ws) - begin + 1);
  // from_chars does not accept a leading plus. One is dropped, so "+5" gives 5 while "++5" still
  // fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must reach the end of the text: "20 steps" stops after 20 and gives nullopt, not
  // 20.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the JSON text's arrays and objects nest at most `max_depth` deep.
bool NestingWithin(std::string_view text, int max_depth) {
  // A plain scan, not a parser: both kinds of bracket share one counter, and those inside strings
  // are passed over because they are only text.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[1]]" passes and "[[[1]]]" stops at its third bracket.
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> IntFromText(std::string_view text) { return NumberFromText<std::int64_t>(text); }

std::optional<double> DoubleFromText(std::string_view text) {
  auto d = NumberFromText<double>(text);
  // from_chars also reads "inf" and "nan" as doubles; they are turned away here.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::optional<std::int64_t> AsInt(const core::json* v) {
  if (!v) return std::nullopt;
  // The library counts unsigned numbers as integers too. They are handled apart because a value
  // above the int64 maximum would turn negative if read as signed.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // 2^63 as a double; every whole double below it (and from -2^63 up) fits.
    constexpr double kLimit = 9223372036854775808.0;
    // The range must be checked before the cast, which is undefined for a double that does not
    // fit. 20.0 gives 20; 20.5 gives nothing.
    if (!std::isfinite(d) || d != std::trunc(d) || d >= kLimit || d < -kLimit) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) return IntFromText(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> AsDouble(const core::json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) {
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (v->is_string()) return DoubleFromText(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> AsText(const core::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void SetText(std::optional<std::string>& field, std::optional<std::string> value) {
  // An empty text counts as absent, so it does not wipe out a value set earlier.
  if (value && !value->empty()) field = std::move(value);
}

void SetCount(std::optional<int>& field, std::optional<std::int64_t> value) {
  // Zero, negative numbers and anything above the int maximum leave the field as it was; the check
  // also keeps the cast from changing the value.
  if (value && *value >= 1 && *value <= std::numeric_limits<int>::max()) field = static_cast<int>(*value);
}

void SetCfg(std::optional<double>& field, std::optional<double> value) {
  if (value && std::isfinite(*value)) field = value;
}

void SetSeed(std::optional<std::int64_t>& field, std::optional<std::int64_t> value) {
  // Zero and negative seeds are kept, unlike counts.
  if (value) field = value;
}

void SetSize(ImageSettings& s, std::string_view text) {
  // "512x768" splits into 512 and 768. In "512x768x2" the second part is "768x2", which is no
  // number, so nothing is set.
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return;
  std::optional<int> width, height;
  SetCount(width, IntFromText(text.substr(0, x)));
  SetCount(height, IntFromText(text.substr(x + 1)));
  // Goes through locals so that a half-readable size leaves both fields untouched.
  if (width && height) s.width = width, s.height = height;
}

void FillMissing(ImageSettings& into, const ImageSettings& from) {
  auto fill = [](auto& field, const auto& other) {
    if (!field) field = other;
  };
  fill(into.prompt, from.prompt);
  fill(into.negative_prompt, from.negative_prompt);
  fill(into.seed, from.seed);
  fill(into.steps, from.steps);
  // The size is taken as a pair: if `into` has only a width, the height of `from` is not added,
  // since the two could belong to different sizes.
  if (!into.width && !into.height) into.width = from.width, into.height = from.height;
  fill(into.model, from.model);
  fill(into.sampler, from.sampler);
  fill(into.cfg, from.cfg);
}

void PairSize(ImageSettings& s) {
  if (!s.width || !s.height) s.width.reset(), s.height.reset();
}

bool HasFields(const ImageSettings& s) {
  return s.prompt || s.negative_prompt || s.seed || s.steps || s.width || s.height || s.model || s.sampler ||
         s.cfg;
}

std::optional<core::json> ParseJson(std::string_view text) {
  // The scan comes first, so text nested too deeply never reaches the parser.
  if (!NestingWithin(text, kMaxJsonDepth)) return std::nullopt;
  auto parsed = core::Parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace brishka::metadata::detail
