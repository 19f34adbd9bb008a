// Answering a request with a file: content type, validators and ranges, as a static
// file server does.
#pragma once

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/http_types.h"

namespace brishka::server {

inline constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// Serves the regular file at `path` with "Cache-Control" `cache_control`, an ETag and
// Last-Modified. A matching If-None-Match (or, without it, If-Modified-Since) answers
// 304 without a body; a Range request answers 206 (the bridge cuts the body to the
// range). Fails, leaving `res` untouched, when the file cannot be read, is no regular
// file (a FIFO is refused without waiting for a writer) or is larger than `max_bytes`.
Result<> ServeFile(const std::filesystem::path& path, const shell::HttpRequest& req,
                   shell::HttpResponse& res, std::string_view cache_control,
                   std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Answers `status` with a plain-text message (and a line break), as error pages do.
void PlainError(shell::HttpResponse& res, int status, std::string_view message);

// "image/png" etc. from the extension (any case), else from the first bytes.
std::string ContentTypeFor(const std::filesystem::path& path, std::string_view data);

// RFC 9110 date ("Sun, 06 Nov 1994 08:49:37 GMT") without the locale's month names.
std::string HttpDate(std::int64_t unix_seconds);

}  // namespace brishka::server
