// The one HTTP client of the program: a thin wrapper over libcurl that every model-server
// client uses. Nothing else includes curl.
//
// What a request gets, and nothing more:
// - exactly the headers asked for (curl's own "Accept: */*", "Expect: 100-continue" and
//   default form Content-Type are suppressed; Host and Content-Length are the only ones
//   the transport adds);
// - a total time limit covering connect, send, wait and reading the whole body;
// - the caller's Context: when it ends, the transfer is aborted within about 50 ms;
// - a cap on what is read (whole body, or each line of a line stream);
// - the proxy settings of the environment (http_proxy, https_proxy, no_proxy), except
//   that loopback hosts are never sent through a proxy;
// - no redirects are followed (a 3xx answer is returned as it is), so a key in an
//   Authorization header never reaches a host it was not meant for;
// - only http and https URLs; a URL curl cannot parse (spaces, no host) is refused
//   before anything is sent.
// Connections are reused only for GET requests: a POST is never sent on a pooled
// connection, because curl silently re-sends a request whose reused connection turns
// out to be dead, and a generation or a pull must be sent exactly once.
//
// All functions are safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace brishka::httpclient {

inline constexpr std::size_t kDefaultBodyCap = 8u << 20;   // 8 MiB
inline constexpr std::size_t kDefaultLineCap = 64u << 10;  // 64 KiB

using Header = std::pair<std::string, std::string>;

// One part of a multipart/form-data body. With a filename the part is a file upload.
struct FormPart {
  std::string name;
  std::string value;  // the field's text or the file's bytes
  std::string filename;
  std::string content_type;  // for file parts; empty lets curl choose
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;               // sent exactly as given, in this order
  std::optional<std::string> body;           // raw body; Content-Type is the caller's header
  std::vector<FormPart> form;                // when not empty: a multipart body instead of `body`
  std::chrono::milliseconds timeout{30000};  // total time limit; must be positive
  std::size_t body_cap = kDefaultBodyCap;    // whole-body reads: most bytes kept
  std::size_t line_cap = kDefaultLineCap;    // line streams: longest line accepted
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // names as the server wrote them
  std::string body;             // what was read (whole-body reads only)
  // Set when the answer's status and headers arrived but its body could not be read
  // completely (time limit, ended Context, dropped connection, body over the cap, a
  // line over the cap). `status` is valid, `body` holds what arrived.
  std::optional<Error> body_error;

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> HeaderValue(std::string_view name) const;
};

// Why no answer came back.
enum class Stage {
  kBuild,  // the request could not be made (bad URL, unsupported scheme, bad header)
  kSend,   // transport failure before the answer's headers (refused, time limit, ended
           // Context, TLS, dropped connection)
};

struct Failure {
  Stage stage;
  Error error;  // e.g. `POST "http://127.0.0.1:9/api/generate": couldn't connect ...`;
                // an ended Context or the time limit keeps Error::Canceled() /
                // Error::DeadlineExceeded() in the chain.
};

template <class T>
using Outcome = std::expected<T, Failure>;

// Sends the request and reads the whole body (up to `body_cap` bytes; more ends the read
// with body_error). Blocks the calling thread until the exchange ends.
Outcome<Response> Do(const Request& request, const core::Context& ctx);

// Called with the answer's status once its headers have arrived; returning false
// ends the exchange without reading the body.
using StatusHandler = std::function<bool(long status)>;
// Called for each line of the body as it arrives (line feed separated; one carriage
// return before it dropped; a last line without a line feed is delivered at the end).
// Lines split across reads are joined first. Returning false stops reading; that is
// not an error.
using LineHandler = std::function<bool(std::string_view line)>;

// Called with each piece of the body as it arrives, in order. An error ends the read
// with that error as body_error.
using ChunkHandler = std::function<Result<>(std::string_view chunk)>;

// Sends the request and hands the body to `on_chunk` piece by piece instead of keeping
// it (large downloads go to a file, not to memory): at most `body_cap` bytes in all,
// more ends the read with body_error. `Response::body` stays empty.
Outcome<Response> StreamBody(const Request& request, const core::Context& ctx,
                             const ChunkHandler& on_chunk);

// Sends the request and reads the body as lines. A line longer than `line_cap` ends the
// read with body_error, and so does an answer that announces a length above `body_cap`
// (before anything is read). `Response::body` stays empty.
Outcome<Response> StreamLines(const Request& request, const core::Context& ctx,
                              const StatusHandler& on_status, const LineHandler& on_line);

}  // namespace brishka::httpclient
