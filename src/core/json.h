// JSON helpers shared by every record that crosses a file or the page.
//
// - Keys are matched the way our files have always been read: an exact match first,
//   else the first key equal without regard to ASCII letter case.
// - Dump() writes the byte form our files use: `indent` spaces per level, no final
//   line break, invalid UTF-8 replaced, and <, >, &, U+2028, U+2029 escaped as \u003c,
//   \u003e, \u0026, \u2028, \u2029 so the text is safe to embed in a page.
#pragma once

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace brishka::core {

using nlohmann::json;
using nlohmann::ordered_json;

const json* FindKey(const json& object, std::string_view key);

namespace detail {
template <class T>
struct Elements {
  using type = void;
};
template <class U, class A>
struct Elements<std::vector<U, A>> {
  using type = U;
};
template <class K, class U, class C, class A>
struct Elements<std::map<K, U, C, A>> {
  using type = U;
};
template <class U>
struct Elements<std::optional<U>> {
  using type = U;
};
}  // namespace detail

// Whether every number in `v` fits the integers that converting it to T makes: a
// float such as 1e300 (or 1e10 for an int) cannot be converted to an integer at all,
// and nlohmann's conversion would be undefined. Lists, maps and optionals are checked
// through; a record's own from_json checks its keys (DecodeKey below).
template <class T>
bool NumbersFit(const json& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!v.is_number_float()) return true;
    const double d = v.get<double>();
    // The bounds as doubles: max() rounds up to the power of two above it, which the
    // one added keeps; min() is a power of two, one below it is exact for 32 bits and
    // rounds back to min() for 64 (refusing that one value, which no one sends).
    constexpr double kLow = std::is_signed_v<T> ? static_cast<double>(std::numeric_limits<T>::min()) - 1.0 : -1.0;
    constexpr double kHigh = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    return d > kLow && d < kHigh;
  } else if constexpr (!std::is_void_v<typename detail::Elements<T>::type>) {
    if (!v.is_structured()) return true;
    for (const auto& e : v)
      if (!NumbersFit<typename detail::Elements<T>::type>(e)) return false;
    return true;
  } else {
    return true;
  }
}

// Decodes object[key] (matched as above) into `out` when present and not null; leaves
// `out` alone otherwise. Fails with `cannot decode "<key>": <reason>` on a wrong type.
template <class T>
Result<> DecodeKey(const json& object, std::string_view key, T& out) {
  const json* v = FindKey(object, key);
  if (!v || v->is_null()) return {};
  if (!NumbersFit<T>(*v)) return Fail("cannot decode \"" + std::string(key) + "\": number out of range");
  try {
    out = v->get<T>();
  } catch (const std::exception& e) {
    return Fail("cannot decode \"" + std::string(key) + "\": " + e.what());
  }
  return {};
}

// For from_json functions: DecodeKey that throws its error, as nlohmann's decoding
// reports failures by exception.
template <class T>
void GetKey(const json& object, std::string_view key, T& out) {
  if (auto r = DecodeKey(object, key, out); !r) throw std::invalid_argument(r.error().Text());
}

// As GetKey for a value that may be absent: absent or null gives nullopt.
template <class T>
void GetOptionalKey(const json& object, std::string_view key, std::optional<T>& out) {
  const json* v = FindKey(object, key);
  if (!v || v->is_null()) return out.reset();
  T value{};
  GetKey(object, key, value);
  out = std::move(value);
}

// The value, or JSON null when there is none.
template <class T>
json OrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Sets j[key] = value unless the value is empty (JSON "omitempty").
template <class J, class T>
void PutOmitEmpty(J& j, const char* key, const T& value) {
  if (!value.empty()) j[key] = value;
}

std::string Dump(const json& j, int indent = -1);
std::string Dump(const ordered_json& j, int indent = -1);

// Parses text; fails with the parser's message (no exception escapes).
Result<json> Parse(std::string_view text);

}  // namespace brishka::core
