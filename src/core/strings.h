// Small text helpers. Letter case here is ASCII only and ignores the locale (GTK sets
// the user's): other bytes, UTF-8 included, pass unchanged.
#pragma once

#include <algorithm>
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

// `c` with A-Z turned into a-z.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `s` with A-Z turned into a-z.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Whether `a` and `b` are equal when the case of ASCII letters is ignored.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// `text` with every occurrence of `secret` replaced by "********" (an empty secret
// changes nothing). For text that came back from a server we sent the secret to: some
// repeat the key they refused, and what they say ends up in errors, the page and the log.
inline std::string Redacted(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
    text.replace(at, secret.size(), "********");
  return text;
}

}  // namespace brishka::core
