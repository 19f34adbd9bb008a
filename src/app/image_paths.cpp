/*
 * Joins folder and name as text, then cleans the path without touching the disk.
 */
#include "app/image_paths.h"

namespace brishka::app {

std::filesystem::path JoinImagePath(const std::string& folder, const std::string& relative) {
  return std::filesystem::path(folder + "/" + relative).lexically_normal();
}

}  // namespace brishka::app
