// Where a stored image's file is shown to live. The database keeps each image as a path
// relative to the image folder; opening one goes through core::ResolveInFolder, which
// keeps a damaged or imported name from reaching outside the folder.
#pragma once

#include <filesystem>
#include <string>

namespace brishka::app {

// The image folder joined with the relative name and cleaned ("a/../b" -> "b"), the way
// the path is shown to the page. A leading "/" in the name does not escape the folder.
std::filesystem::path JoinImagePath(const std::string& folder, const std::string& relative);

}  // namespace brishka::app
