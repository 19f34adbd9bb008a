#include "server/names.h"

#include "imaging/inside_folder.h"

namespace brishka::server {

namespace fs = std::filesystem;

Result<ResolvedName> resolvePath(const fs::path& dir, const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return Fail("invalid path");
  std::string cleaned = name;
  for (char& c : cleaned)
    if (c == '\\') c = '/';
  // Joined as text so that an absolute name stays below the folder instead of replacing it.
  fs::path root = dir.lexically_normal();
  fs::path full = fs::path(root.string() + "/" + cleaned).lexically_normal();
  fs::path rel = full.lexically_relative(root);
  if (rel.empty() || rel == "." || rel.is_absolute() || *rel.begin() == "..")
    return Fail("invalid path");
  if (!full.has_filename()) full = full.parent_path();
  if (!imaging::IsInsideFolder(root, full)) return Fail("invalid path");
  return ResolvedName{full, rel};
}

Result<std::string> PathUnescape(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return Fail("invalid URL escape");
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return Fail("invalid URL escape");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace brishka::server
