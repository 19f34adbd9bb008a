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

// Serves a GET request whose path starts with the route's prefix.
using RouteHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

}  // namespace brishka::shell
