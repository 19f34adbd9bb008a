// Closed sets whose members travel as text: job types and statuses, error codes,
// analysis modes, model tasks. Each enum names its members once, in a function
// `EnumNames(E)` beside the enum (found by argument-dependent lookup):
//
//   enum class JobType { kGenerate, kAnalyze };
//   constexpr core::EnumTable<JobType, 2> EnumNames(JobType) {
//     return {{{JobType::kGenerate, "generate"}, {JobType::kAnalyze, "analyze"}}};
//   }
//
// and everything else goes through that table: EnumName and ParseEnum here, JSON (a
// member is written as its name; reading an unknown name throws, as nlohmann's decoding
// reports failures) and fmt/spdlog (a member prints as its name). Without the table,
// nlohmann would silently write an enum as its number.
#pragma once

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace brishka::core {

template <class E, std::size_t N>
using EnumTable = std::array<std::pair<E, std::string_view>, N>;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
  { EnumNames(e) };
};

// The member's name; empty for a value outside the enum's members.
template <NamedEnum E>
constexpr std::string_view EnumName(E e) {
  for (const auto& [value, name] : EnumNames(E{}))
    if (value == e) return name;
  return {};
}

// The member named `text` (exact, case-sensitive match), or nullopt.
template <NamedEnum E>
constexpr std::optional<E> ParseEnum(std::string_view text) {
  for (const auto& [value, name] : EnumNames(E{}))
    if (name == text) return value;
  return std::nullopt;
}

}  // namespace brishka::core

namespace nlohmann {

template <brishka::core::NamedEnum E>
struct adl_serializer<E, void> {
  template <class Json>
  static void to_json(Json& j, E e) {
    j = brishka::core::EnumName(e);
  }
  template <class Json>
  static void from_json(const Json& j, E& e) {
    const auto& text = j.template get_ref<const typename Json::string_t&>();
    auto value = brishka::core::ParseEnum<E>(text);
    if (!value) throw std::invalid_argument("unknown value \"" + std::string(text) + "\"");
    e = *value;
  }
};

}  // namespace nlohmann

template <brishka::core::NamedEnum E>
struct fmt::formatter<E, char, void> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(E e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(brishka::core::EnumName(e), ctx);
  }
};
