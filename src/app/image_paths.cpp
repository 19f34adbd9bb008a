#include "app/image_paths.h"

namespace brishka::app {

std::filesystem::path JoinImagePath(const std::string& folder, const std::string& relative) {
  return std::filesystem::path(folder + "/" + relative).lexically_normal();
}

std::optional<std::filesystem::path> ImageFileInside(const std::string& folder,
                                                     const std::string& relative) {
  if (relative.empty()) return std::nullopt;
  auto base = std::filesystem::path(folder).lexically_normal();
  auto file = JoinImagePath(folder, relative);
  auto rel = file.lexically_relative(base);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return file;
}

}  // namespace brishka::app
