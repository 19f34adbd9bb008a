// Reading one request off a connection within the bridge's limits, and making sense of
// its target.
//
// Limits: a request head must arrive whole within its deadline (the whole head, not
// each read) and stay under 64 KiB (431 beyond). A body is read only after the head
// has passed the gate, within its own deadline and under `max_body_bytes` in every
// framing (413: an announced length is refused before any of it is read, a chunked body
// as soon as it grows past the limit). Framing that can be read two ways (two Host
// lines, conflicting or listed Content-Length, Transfer-Encoding beside Content-Length
// or without chunked last) and heads the parser refuses answer 400. A refusal is the
// last answer on its connection.
//
// The coroutines run on the connection's strand and use its stream alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge_answer.h"

namespace brishka::shell::bridge {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A request target taken apart: the percent-decoded path and the decoded query
// parameters ('+' is a space there). A '%' without two hex digits after it stays as
// it is.
struct Target {
  std::string path;
  std::multimap<std::string, std::string> params;
};

// nullopt when the target is not a path (an absolute URL, "*").
std::optional<Target> ParseTarget(std::string_view target);

// Why a request's framing cannot be trusted, or nullptr.
const char* FramingProblem(const Request& req);

struct RequestLimits {
  std::chrono::milliseconds write_timeout;
  std::chrono::milliseconds body_timeout;
  std::size_t max_body_bytes;
};

// Reading one part of a request: either it went on (`target` for a head, `read` for a
// body), or the connection ends, after `refusal` when there is one.
struct HeadRead {
  std::optional<Target> target;
  std::optional<Response> refusal;
};
struct BodyRead {
  bool read = false;
  std::optional<Response> refusal;
};

// Reads the next request head into `parser` (a fresh one), all of it within `deadline`.
boost::asio::awaitable<HeadRead> ReadHead(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                          RequestParser& parser, std::chrono::milliseconds deadline);

// Reads the body of the request whose head `parser` holds, answering "100 Continue"
// first when the client waits for it.
boost::asio::awaitable<BodyRead> ReadBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                          RequestParser& parser, const RequestLimits& limits);

// After the last answer on a connection whose request was not read to its end: what
// the client still sends is read and dropped for a moment (at most 2 s and 256 MiB), so
// that closing does not reset the connection before the client has read the answer.
boost::asio::awaitable<void> DrainBeforeClose(boost::beast::tcp_stream& stream);

}  // namespace brishka::shell::bridge
