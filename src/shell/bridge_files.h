// File routes: the page's own files, and the routes other components add under a path
// prefix (images, thumbnails).
//
// The page's files come from memory (compiled into the program) or, with --assets DIR,
// from that folder, which no request path may climb out of. "/" is index.html; without
// one the answer is 503 (the page is not built). Files under /assets/ carry hashed names
// and are cached for a year; the others are "no-cache". The application icon is the
// favicon unless the page brings its own.
//
// A route serves the GET and HEAD requests whose path starts with its prefix (the first
// route added that matches). A route's 206 answer carries the whole file and is cut here
// to the one range asked for; several ranges, or a Range this does not read, get the
// whole file (200); a range that starts past the end, 416. A route that throws answers
// 500.
//
// Routes are added before serving; after that every method is safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_answer.h"
#include "shell/bridge_request.h"
#include "shell/http_types.h"

namespace brishka::shell::bridge {

class FileRoutes {
 public:
  // `assets_dir` empty: the page's files compiled into the program.
  explicit FileRoutes(std::string assets_dir);

  void Add(Route route);

  // The answer, when it can be made at once without reading the disk or taking CPU
  // time: a compiled-in file, or what a route's quick handler answers (only asked when
  // `routes_ready`). nullopt: the request needs Answer, on a worker.
  std::optional<Response> AnswerAtOnce(const Request& req, const Target& target, bool routes_ready) const;

  // The answer to any request for a file (reads the disk, may render).
  Response Answer(const Request& req, const Target& target) const;

 private:
  const Route* Find(const std::string& path) const;
  Response Asset(const std::string& request_path) const;
  std::optional<std::string> ReadFromDisk(const std::string& path) const;
  bool IsAssetFromDisk() const { return !assets_dir_.empty(); }

  std::string assets_dir_;
  std::vector<Route> routes_;
  std::map<std::string, std::string_view, std::less<>> embedded_;
};

}  // namespace brishka::shell::bridge
