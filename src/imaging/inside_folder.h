// Path confinement for names that come from outside (requests, the page).
#pragma once

#include <filesystem>

namespace brishka::imaging {

// Whether `path` lies inside `dir` once both are made absolute and normalised and their
// symbolic links are followed as far as the path exists, so a link inside the folder
// that points out of it does not count as inside. `dir` itself is not inside it.
bool IsInsideFolder(const std::filesystem::path& dir, const std::filesystem::path& path);

}  // namespace brishka::imaging
