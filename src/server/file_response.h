// Answering a request with a file: content type, validators and ranges, as a static
// file server does.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/http_types.h"

namespace brishka::server {

inline constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// A regular file read whole, with its status as it was opened.
struct FileSnapshot {
  std::string data;
  struct stat st {};
};

// Reads the regular file at `path`. It is opened without waiting and checked as opened,
// so a FIFO put where a file was expected is refused instead of waiting for a writer.
Result<FileSnapshot> ReadRegularFile(const std::filesystem::path& path);

// Answers with `file` (named `path`, which gives its type) and "Cache-Control"
// `cache_control`, an ETag and Last-Modified. A matching If-None-Match (or, without it,
// If-Modified-Since) answers 304 without a body; a Range request answers 206 (the
// bridge cuts the body to the range).
void AnswerWithFile(FileSnapshot file, const std::filesystem::path& path, const shell::HttpRequest& req,
                    shell::HttpResponse& res, std::string_view cache_control);

// ReadRegularFile, then AnswerWithFile. Fails, leaving `res` untouched, when the file
// cannot be read or is no regular file.
Result<> ServeFile(const std::filesystem::path& path, const shell::HttpRequest& req,
                   shell::HttpResponse& res, std::string_view cache_control);

// Answers `status` with a plain-text message (and a line break), as error pages do.
void PlainError(shell::HttpResponse& res, int status, std::string_view message);

// "image/png" etc. from the extension (any case), else from the first bytes.
std::string ContentTypeFor(const std::filesystem::path& path, std::string_view data);

// RFC 9110 date ("Sun, 06 Nov 1994 08:49:37 GMT") without the locale's month names.
std::string HttpDate(std::int64_t unix_seconds);

}  // namespace brishka::server
