/*
 * Matches the two favicon paths exactly and hands out views of the built-in icon data.
 */
#include "shell/app_icon.h"

namespace brishka::shell {

std::optional<std::string_view> AppIconFile(std::string_view path) {
  if (path == "/favicon.ico") return detail::FaviconIco();
  if (path == "/favicon.svg") return detail::AppIconSvg();
  return std::nullopt;
}

}  // namespace brishka::shell
