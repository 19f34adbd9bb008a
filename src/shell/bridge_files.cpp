#include "shell/bridge_files.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <filesystem>

#include "core/files.h"
#include "core/paths.h"
#include "shell/app_icon.h"
#include "shell/embedded_assets.h"

namespace brishka::shell::bridge {
namespace {

namespace fs = std::filesystem;

std::string ContentType(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".gif", "image/gif"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}};
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

void CutToRange(std::string_view range, HttpResponse& out) {
  const std::size_t size = out.body.size();
  auto whole = [&] { out.status = 200; };
  if (!range.starts_with("bytes=") || range.find(',') != std::string_view::npos) return whole();
  range.remove_prefix(6);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return whole();
  auto number = [](std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::uint64_t first = 0, last = size ? size - 1 : 0;
  std::string_view a = range.substr(0, dash), b = range.substr(dash + 1);
  if (a.empty()) {  // the last b bytes
    std::uint64_t n;
    if (!number(b, n)) return whole();
    if (n == 0 || size == 0) first = size;
    else first = n >= size ? 0 : size - n;
  } else {
    if (!number(a, first)) return whole();
    if (!b.empty()) {
      std::uint64_t end;
      if (!number(b, end) || end < first) return whole();
      last = std::min<std::uint64_t>(end, last);
    }
  }
  if (first >= size) {
    out.status = 416;
    out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    out.body.clear();
    return;
  }
  out.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(size));
  out.body = out.body.substr(first, last - first + 1);
}

Response FromRoute(HttpResponse out, const Request& req) {
  if (out.status == 206) CutToRange(req[http::field::range], out);
  Response res{static_cast<http::status>(out.status), 11};
  for (auto& [k, v] : out.headers) res.insert(k, v);
  if (!out.content_type.empty()) res.set(http::field::content_type, out.content_type);
  res.body() = std::move(out.body);
  return res;
}

HttpRequest ToRouteRequest(const Request& req, const Target& target) {
  HttpRequest in{std::string(req.method_string()), target.path, target.params, {}};
  for (const auto& f : req) {
    std::string name(f.name_string());
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    in.headers.emplace(std::move(name), std::string(f.value()));
  }
  return in;
}

}  // namespace

FileRoutes::FileRoutes(std::string assets_dir) : assets_dir_(std::move(assets_dir)) {
  for (const auto& f : EmbeddedFiles())
    if (!f.path.empty()) embedded_.emplace(std::string(f.path), f.data);
}

void FileRoutes::Add(Route route) { routes_.push_back(std::move(route)); }

const Route* FileRoutes::Find(const std::string& path) const {
  for (const auto& route : routes_)
    if (path.starts_with(route.prefix)) return &route;
  return nullptr;
}

std::optional<Response> FileRoutes::AnswerAtOnce(const Request& req, const Target& target,
                                                 bool routes_ready) const {
  if (const Route* route = Find(target.path)) {
    if (!routes_ready || !route->quick) return std::nullopt;
    HttpResponse out;
    try {
      if (!route->quick(ToRouteRequest(req, target), out)) return std::nullopt;
    } catch (const std::exception& e) {
      spdlog::warn("route {} failed to answer at once, trying again: {}", target.path, e.what());
      return std::nullopt;
    }
    return FromRoute(std::move(out), req);
  }
  if (IsAssetFromDisk()) return std::nullopt;
  return Asset(target.path);
}

Response FileRoutes::Answer(const Request& req, const Target& target) const {
  const Route* route = Find(target.path);
  if (!route) return Asset(target.path);
  HttpResponse out;
  try {
    route->handler(ToRouteRequest(req, target), out);
  } catch (const std::exception& e) {
    spdlog::error("route {} failed unexpectedly: {}", target.path, e.what());
    return Plain(500, "internal error");
  }
  return FromRoute(std::move(out), req);
}

Response FileRoutes::Asset(const std::string& request_path) const {
  std::string path = request_path == "/" ? "/index.html" : request_path;
  bool is_index = path == "/index.html";
  std::optional<std::string> data;
  if (IsAssetFromDisk()) data = ReadFromDisk(path);
  else if (auto it = embedded_.find(path); it != embedded_.end()) data = std::string(it->second);
  // The application icon is the page's favicon unless the page brings its own.
  if (!data)
    if (auto icon = AppIconFile(path)) data = std::string(*icon);
  if (data) {
    Response res = Plain(200, std::move(*data));
    res.set(http::field::content_type, ContentType(path));
    res.set(http::field::cache_control, is_index || !path.starts_with("/assets/")
                                            ? "no-cache"
                                            : "public, max-age=31536000, immutable");
    return res;
  }
  if (is_index) return Plain(503, "The page is not built into this program. Run make build.");
  return Plain(404, "not found");
}

std::optional<std::string> FileRoutes::ReadFromDisk(const std::string& path) const {
  // The request path must not climb out of the assets folder.
  auto file = core::ResolveInFolder(assets_dir_, path);
  std::error_code ec;
  if (!file || !fs::is_regular_file(file->full, ec)) return std::nullopt;
  auto data = core::ReadFile(file->full);
  if (!data) return std::nullopt;
  return std::move(*data);
}

}  // namespace brishka::shell::bridge
