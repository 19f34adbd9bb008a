// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace brishka::core {

// Without leading and trailing ASCII white space.
inline std::string TrimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace brishka::core
