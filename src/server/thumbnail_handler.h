// ThumbnailHandler: scaled-down copies of the images in the image folder, made once
// and kept in its "cache" folder, with a drawn placeholder for a missing image.
//
//   /thumbnail/?img=<relative path>&w=<width>&h=<height>
//   /thumbnail/<relative path>?w=<width>&h=<height>
//
// Width and height below 17 (or unreadable) become 200, above 1024 become 1024. The
// thumbnail fits that box and is never larger than the image. It is cached as
// cache/<folder>/<name>_<W>x<H><ext> (".webp" becomes ".png"); a cache file appears only
// complete (written under a temporary name, then renamed), so concurrent first requests
// each answer a whole thumbnail. Thumbnails carry "Cache-Control: public,
// max-age=31536000, immutable"; placeholders "no-cache". "/images/" requests go to
// `Next` (the FileLoader). Thumbnails served lately are also kept in memory (32 MiB,
// RecentThumbnails), so asking again costs two file status reads; ServeCached answers
// those alone, cheaply enough for the bridge's I/O thread. Reads the folder on every
// other request; safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "config/image_folder.h"
#include "server/recent_thumbnails.h"
#include "shell/http_types.h"

namespace brishka::server {

// The box from the "w" and "h" query values.
std::pair<int, int> parseDimensions(const shell::HttpRequest& req);

// cache_dir / <folder of rel> / "<name>_<W>x<H><ext>" with ".webp" (any case) as ".png".
std::filesystem::path getCachePath(const std::filesystem::path& cache_dir,
                                   const std::filesystem::path& rel, int width, int height);

class ThumbnailHandler {
 public:
  explicit ThumbnailHandler(std::shared_ptr<const config::ImageFolder> folder,
                            shell::RouteHandler next = nullptr)
      : Next(std::move(next)), folder_(std::move(folder)) {}

  // "/thumbnail/..." here, "/images/..." to Next, anything else to `next` (or Next,
  // else 404 "404 page not found").
  void ServeHTTPWithNext(const shell::HttpRequest& req, shell::HttpResponse& res,
                         const shell::RouteHandler& next) const;

  // The handler the bridge mounts for both prefixes.
  shell::RouteHandler NewMiddleware(shell::RouteHandler next = nullptr) const;

  // The quick half for the bridge's I/O thread: answers a "/thumbnail/" request for a
  // thumbnail served lately, from memory, as the handler above would. False for
  // everything else (a thumbnail not asked for lately or changed on disk since, one
  // still to make, a placeholder, a refused name, "/images/").
  bool ServeCached(const shell::HttpRequest& req, shell::HttpResponse& res) const;
  shell::QuickRouteHandler NewQuickHandler() const;

  shell::RouteHandler Next;

 private:
  void handleThumbnail(const shell::HttpRequest& req, shell::HttpResponse& res) const;

  std::shared_ptr<const config::ImageFolder> folder_;
  mutable RecentThumbnails recent_{32 * 1024 * 1024};
};

// Answers 200 with a PNG placeholder of `width` x `height` and "Cache-Control: no-cache".
void servePlaceholder(shell::HttpResponse& res, int width, int height);

}  // namespace brishka::server
