// Internal to metadata: the one place where values found in files become the fields of
// ImageSettings, so that every format keeps the same rules (see ImageSettings), and where
// embedded JSON is parsed under the depth limit. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "metadata/image_settings.h"

namespace brishka::metadata::detail {

// Numbers written as text, with white space around them allowed; nullopt for anything
// else, for integers out of range and for doubles that are not finite.
std::optional<std::int64_t> IntFromText(std::string_view text);
std::optional<double> DoubleFromText(std::string_view text);

// JSON values as numbers (a number, or a string holding one; a float only when it is a
// whole number in range, for AsInt) or as text (strings only).
std::optional<std::int64_t> AsInt(const core::json* v);
std::optional<double> AsDouble(const core::json* v);
std::optional<std::string> AsText(const core::json* v);

// Set the field when the value is acceptable (see ImageSettings); leave it otherwise.
void SetText(std::optional<std::string>& field, std::optional<std::string> value);
void SetCount(std::optional<int>& field, std::optional<std::int64_t> value);  // steps, sizes
void SetCfg(std::optional<double>& field, std::optional<double> value);
void SetSeed(std::optional<std::int64_t>& field, std::optional<std::int64_t> value);
// "WxH" (as the web UI writes sizes) into width and height.
void SetSize(ImageSettings& s, std::string_view text);

// Fills the fields of `into` that are absent with those of `from`; the tool stays.
void FillMissing(ImageSettings& into, const ImageSettings& from);

// Keeps a width only with a height and the other way round.
void PairSize(ImageSettings& s);

// Whether any field is present (the tool aside).
bool HasFields(const ImageSettings& s);

// Parses `text` as JSON when it is nested at most kMaxJsonDepth deep; nullopt otherwise
// and for text that does not parse.
std::optional<core::json> ParseJson(std::string_view text);

}  // namespace brishka::metadata::detail
