// Where a stored image's file lives. The database keeps each image as a path relative
// to the image folder; these helpers turn it into a file path and keep anything that
// would point outside the folder from being touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brishka::app {

// The image folder joined with the relative name and cleaned ("a/../b" -> "b"), the way
// the path is shown to the page. A leading "/" in the name does not escape the folder.
std::filesystem::path JoinImagePath(const std::string& folder, const std::string& relative);

// The file of a stored image, or nullopt when the cleaned path would leave the image
// folder (a name such as "../x" from a damaged or imported row).
std::optional<std::filesystem::path> ImageFileInside(const std::string& folder,
                                                     const std::string& relative);

}  // namespace brishka::app
