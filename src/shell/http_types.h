// Plain request and response records for routes that other components serve through
// the bridge (image files, thumbnails), so they need not know the HTTP library.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brishka::shell {

struct HttpRequest {
  std::string method;
  std::string path;                                // decoded, without the query
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::map<std::string, std::string> headers;      // names in lower case
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;  // Range requests on it are answered by the server
  std::vector<std::pair<std::string, std::string>> headers;
};

// Serves a GET request whose path starts with the route's prefix. It may take its time
// (read the disk, render): the bridge calls it on a worker thread, from several at once.
using RouteHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// The cheap part of a route: answers at once from what is at hand (memory, or a small
// file the route made before) and returns true, or returns false for the RouteHandler
// to serve the request (what it wrote into the answer is then dropped). The bridge
// calls it on an I/O thread, several at once: it must never wait on anything slow (a
// server, a large or remote file, a lock that slow work holds) nor render anything.
using QuickRouteHandler = std::function<bool(const HttpRequest&, HttpResponse&)>;

// A route as it is mounted on the bridge: the requests whose path starts with `prefix`.
struct Route {
  std::string prefix;
  RouteHandler handler;
  QuickRouteHandler quick;  // optional
};

}  // namespace brishka::shell
