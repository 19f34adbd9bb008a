// Internal to imaging: data compiled into the program at build time.
#pragma once

#include <string_view>

namespace brishka::imaging::detail {

// Great Vibes Regular (SIL Open Font License 1.1, third_party/fonts/OFL.txt).
std::string_view GreatVibesFont();
// The application logo as PNG (assets/logo.png), used by the thumbnail placeholder.
std::string_view LogoPNG();

}  // namespace brishka::imaging::detail
