// The application icon, built into the program so that the page has a favicon however
// it is served (embedded, or from a folder with --assets).
#pragma once

#include <optional>
#include <string_view>

namespace brishka::shell {

// The icon's file for "/favicon.ico" (16, 32 and 48 pixels) and "/favicon.svg";
// nullopt for every other path.
std::optional<std::string_view> AppIconFile(std::string_view path);

namespace detail {
std::string_view FaviconIco();
std::string_view AppIconSvg();
}  // namespace detail

}  // namespace brishka::shell
