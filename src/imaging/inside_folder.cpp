/*
 * Resolves both paths and judges containment by the relative path between them; one that cannot be
 * resolved counts as outside.
 */
#include "imaging/inside_folder.h"

namespace brishka::imaging {

bool IsInsideFolder(const std::filesystem::path& dir, const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec || root.empty()) return false;
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  fs::path rel = full.lexically_relative(root);
  if (rel.empty() || rel == "." || rel.is_absolute()) return false;
  // Compares a whole component: from /a/img, /a/img-old/x is ../img-old/x, so outside.
  return *rel.begin() != "..";
}

}  // namespace brishka::imaging
