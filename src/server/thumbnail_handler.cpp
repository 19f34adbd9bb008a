/*
 * Answers thumbnail requests from memory, from a cache file or by rendering, and passes other
 * paths on. The quick handler tries memory alone and reports whether it answered; the full route
 * resolves the name, reads the cache file, and renders and saves one when that fails. What the
 * full route reads from the cache is offered to the memory store for later quick answers. A
 * picture that cannot be made becomes a placeholder with status 200, while a refused name gets
 * 400.
 */
#include "server/thumbnail_handler.h"

#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <tuple>

#include "core/files.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/try.h"
#include "imaging/codec.h"
#include "imaging/thumbnail.h"
#include "server/file_response.h"
#include "server/names.h"

namespace brishka::server {
namespace {

namespace fs = std::filesystem;

std::string LowerExt(const fs::path& p) { return core::AsciiLower(p.extension().string()); }

// Decimal with an optional sign, as strconv.Atoi reads it; anything else is 0.
int Atoi(const std::string& s) {
  std::string_view v = s;
  if (v.starts_with('+')) v.remove_prefix(1);
  int out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // from_chars stops at the first character it cannot use, so "12px" shows as ptr falling short of
  // the end; a number too large sets ec.
  if (ec != std::errc() || ptr != v.data() + v.size() || v.empty()) return 0;
  return out;
}

// Below 17, which takes in missing and unreadable values (0), the size becomes 200; 1025 becomes
// 1024.
int Clamp(int v) { return v < 17 ? 200 : v > 1024 ? 1024 : v; }

std::string Param(const shell::HttpRequest& req, const std::string& name) {
  auto it = req.params.find(name);
  return it == req.params.end() ? std::string() : it->second;
}

// Where a thumbnail request leads.
struct ThumbnailPlace {
  core::NameInFolder image;
  int width = 0, height = 0;
  fs::path cache_path;
  bool cache_inside = false;  // the cache is ours to write: it must stay inside the folder too
};

// The name as requested: "img", else the path after the prefix.
std::string RequestedName(const shell::HttpRequest& req) {
  std::string name = Param(req, "img");
  // The path must start with the prefix, which is checked before either caller runs; substr throws
  // on a shorter path.
  return name.empty() ? req.path.substr(std::string_view("/thumbnail/").size()) : name;
}

// Uses the clamped size, so w=5000 and w=1024 share an entry, and the name before it is resolved,
// so building a key touches no file.
RecentThumbnails::Key RecentKey(const fs::path& dir, const shell::HttpRequest& req) {
  auto [width, height] = parseDimensions(req);
  return {dir.native(), RequestedName(req), width, height};
}

// Fails when the name is refused.
Result<ThumbnailPlace> Locate(const fs::path& dir, const shell::HttpRequest& req) {
  BRK_TRY_ASSIGN(auto image, core::ResolveInFolder(dir, RequestedName(req)));
  ThumbnailPlace place{std::move(image)};
  std::tie(place.width, place.height) = parseDimensions(req);
  place.cache_path = getCachePath(dir / "cache", place.image.relative, place.width, place.height);
  place.cache_inside = core::IsInsideFolder(dir, place.cache_path);
  return place;
}

}  // namespace

std::pair<int, int> parseDimensions(const shell::HttpRequest& req) {
  return {Clamp(Atoi(Param(req, "w"))), Clamp(Atoi(Param(req, "h")))};
}

// The extension starts at the last dot: "x/a.b.webp" at 17 by 17 gives "x/a.b_17x17.png" under
// `cache_dir`.
fs::path getCachePath(const fs::path& cache_dir, const fs::path& rel, int width, int height) {
  std::string base = rel.filename().string();
  std::string ext;
  if (auto dot = base.rfind('.'); dot != std::string::npos) {
    ext = base.substr(dot);
    base.resize(dot);
  }
  if (core::AsciiLower(ext) == ".webp") ext = ".png";
  return cache_dir / rel.parent_path() / fmt::format("{}_{}x{}{}", base, width, height, ext);
}

// "no-cache" makes a browser ask again, so a real thumbnail can take over once it can be made. The
// body is empty if both renderers fail.
void servePlaceholder(shell::HttpResponse& res, int width, int height) {
  auto png = imaging::LogoPlaceholderPNG(width, height);
  if (!png) png = imaging::FallbackPlaceholderPNG(width, height);
  res.status = 200;
  res.content_type = "image/png";
  res.headers.emplace_back("Cache-Control", "no-cache");
  res.body = png ? std::move(*png) : std::string();
}

// `next` comes from the caller, `Next` belongs to the handler: images prefer `Next`, other paths
// prefer `next`, and each falls back to the other before the 404.
void ThumbnailHandler::ServeHTTPWithNext(const shell::HttpRequest& req, shell::HttpResponse& res,
                                         const shell::RouteHandler& next) const {
  if (req.path.starts_with("/thumbnail/")) return handleThumbnail(req, res);
  if (req.path.starts_with("/images/") && Next) return Next(req, res);
  if (next) return next(req, res);
  if (Next) return Next(req, res);
  PlainError(res, 404, "404 page not found");
}

// The returned function keeps a bare `this`, so the handler must outlive it.
shell::RouteHandler ThumbnailHandler::NewMiddleware(shell::RouteHandler next) const {
  return [this, next = std::move(next)](const shell::HttpRequest& req, shell::HttpResponse& res) {
    ServeHTTPWithNext(req, res, next);
  };
}

// On false `res` is left untouched, so the full route can still answer.
bool ThumbnailHandler::ServeCached(const shell::HttpRequest& req, shell::HttpResponse& res) const {
  if (!req.path.starts_with("/thumbnail/")) return false;
  auto found = recent_.Find(RecentKey(folder_->Path(), req));
  if (!found) return false;
  AnswerWithFile(std::move(found->file), found->cache_path, req, res, kImmutable);
  return true;
}

shell::QuickRouteHandler ThumbnailHandler::NewQuickHandler() const {
  return [this](const shell::HttpRequest& req, shell::HttpResponse& res) { return ServeCached(req, res); };
}

void ThumbnailHandler::handleThumbnail(const shell::HttpRequest& req, shell::HttpResponse& res) const {
  const fs::path dir = folder_->Path();
  auto place = Locate(dir, req);
  if (!place) return PlainError(res, 400, "Invalid filename");
  const auto& [resolved, width, height, cache_path, cache_inside] = *place;
  if (!cache_inside) return servePlaceholder(res, width, height);

  // The cache file as it is read is what is answered, and what is remembered.
  auto serve_cached = [&] {
    auto file = ReadRegularFile(cache_path);
    if (!file) return false;
    // Comes before the answer, which moves the data out of `file`.
    recent_.Remember(RecentKey(dir, req), resolved.full, cache_path, *file);
    AnswerWithFile(std::move(*file), cache_path, req, res, kImmutable);
    return true;
  };
  if (serve_cached()) return;

  std::error_code ec;
  // Checked before any folder is made, so asking for a missing image leaves nothing in the cache.
  if (!fs::is_regular_file(resolved.full, ec)) return servePlaceholder(res, width, height);
  fs::create_directories(cache_path.parent_path(), ec);
  if (ec || !fs::is_directory(cache_path.parent_path())) return servePlaceholder(res, width, height);

  auto thumb = imaging::RenderThumbnail(resolved.full, width, height);
  if (!thumb) return servePlaceholder(res, width, height);

  auto encoded = imaging::EncodeForExtension(*thumb, cache_path.extension().string(), imaging::kPngFastLevel);
  Result<> saved = encoded ? core::WriteFileAtomic(cache_path, *encoded, 0644)
                           : Result<>(std::unexpected(encoded.error()));
  // Reads the saved file back, so the answer and the remembered entry both come from what is on
  // disk.
  if (saved && serve_cached()) return;
  if (!saved) {
    std::printf("[Thumbnail] Failed to save cache file %s: %s\n", cache_path.c_str(),
                saved.error().Text().c_str());
    std::fflush(stdout);
  }
  // Reached when saving or reading back failed: the picture is encoded again for the answer alone,
  // as JPEG for JPEG sources and PNG for others.
  std::string src_ext = LowerExt(resolved.full);
  auto direct = imaging::EncodeForExtension(*thumb, src_ext == ".jpg" || src_ext == ".jpeg" ? ".jpg" : ".png",
                                            imaging::kPngFastLevel);
  if (!direct) return servePlaceholder(res, width, height);
  res.status = 200;
  res.headers.emplace_back("Cache-Control", std::string(kImmutable));
  // The empty path leaves the type to be found from the first bytes.
  res.content_type = ContentTypeFor({}, *direct);
  res.body = std::move(*direct);
}

}  // namespace brishka::server
