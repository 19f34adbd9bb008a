/*
 * Turns a request into a name, the name into a path inside the image folder and the path into a
 * response, ending with a plain error at the first step that fails.
 */
#include "server/file_loader.h"

#include "core/paths.h"
#include "server/file_response.h"
#include "server/names.h"

namespace brishka::server {

void FileLoader::ServeHTTP(const shell::HttpRequest& req, shell::HttpResponse& res) const {
  std::string name;
  if (auto it = req.params.find("img"); it != req.params.end() && !it->second.empty())
    name = it->second;
  else if (req.path.starts_with("/images/"))
    name = req.path.substr(8);
  if (name.empty()) return PlainError(res, 404, "404 page not found");

  // The unescaped text serves only as a check; ResolveInFolder gets the name as it came.
  auto unescaped = PathUnescape(name);
  if (!unescaped || unescaped->empty() || name.find("..") != std::string::npos)
    return PlainError(res, 400, "Invalid filename");
  std::filesystem::path dir = folder_->Path();
  auto resolved = core::ResolveInFolder(dir, name);
  if (!resolved) return PlainError(res, 400, "Invalid filename");

  std::error_code ec;
  if (!std::filesystem::is_regular_file(resolved->full, ec))
    return PlainError(res, 404, "Image not found");
  // The file can vanish after the check above, so a failed read is also a 404.
  if (!ServeFile(resolved->full, req, res, kImmutable)) PlainError(res, 404, "Image not found");
}

}  // namespace brishka::server
