// JSON helpers shared by every record that crosses a file or the page.
//
// - Keys are matched the way our files have always been read: an exact match first,
//   else the first key equal without regard to ASCII letter case.
// - Dump() writes the byte form our files use: `indent` spaces per level, no final
//   line break, invalid UTF-8 replaced, and <, >, &, U+2028, U+2029 escaped as \u003c,
//   \u003e, \u0026, \u2028, \u2029 so the text is safe to embed in a page.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brishka::core {

using nlohmann::json;
using nlohmann::ordered_json;

const json* FindKey(const json& object, std::string_view key);

// Decodes object[key] (matched as above) into `out` when present and not null; leaves
// `out` alone otherwise. Fails with `cannot decode "<key>": <reason>` on a wrong type.
template <class T>
Result<> DecodeKey(const json& object, std::string_view key, T& out) {
  const json* v = FindKey(object, key);
  if (!v || v->is_null()) return {};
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
