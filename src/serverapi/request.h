// The one request routine of the model-server clients (Ollama, the image servers), over
// the HTTP client. Whatever the server kind, a request to it:
// - goes to the server's base URL (one trailing "/" removed) followed by the call's path;
// - carries "Content-Type: application/json" only with a body and
//   "Authorization: Bearer <key>" only with a key, and no other header of ours;
// - is sent once, never retried, within the call's total time limit, and is aborted when
//   the caller's Context ends;
// - reads at most the call's body cap (whole answers) or line cap (streamed answers).
//
// Answers: any status is an answer, judged by the caller. The body of an answer that is
// not 2xx is only ever shown (errors, the page, the log), so the key is masked in it
// ("********"): some servers repeat the key they refused.
//
// Failures, the same for every server kind:
// - the request cannot be made (bad URL, unsupported scheme):
//   "failed to create request: <why>";
// - no answer (refused, time limit, ended Context, dropped before the headers):
//   [ERR_OLLAMA_CONNECT] <server's connect_failed>: <why>;
// - the answer's body could not be read whole (time limit, ended Context, dropped, over
//   the cap): [ERR_OLLAMA_RESPONSE] <server's read_failed>: <why>.
// `<why>` is the transport's error, kept as the cause, so IsCanceled/IsDeadlineExceeded
// still see a Context's end.
//
// Stateless; every function is safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "httpclient/http_client.h"

namespace brishka::serverapi {

// One configured server and the words its failures are reported with.
struct Server {
  std::string base_url;
  std::string key;  // empty: no Authorization header
  std::string connect_failed = "failed to connect to server";
  std::string read_failed = "failed to read server response";
};

struct Call {
  std::string method = "GET";
  std::string path;                 // appended to the base URL as it is
  std::optional<std::string> json;  // the body, sent as application/json
  std::chrono::milliseconds timeout{30000};
  // Most bytes of a whole answer, and of a streamed request's error answer.
  std::size_t body_cap = httpclient::kDefaultBodyCap;
  // Streamed answers: the longest line.
  std::size_t line_cap = httpclient::kDefaultLineCap;
};

struct Answer {
  long status = 0;
  // The body; the key masked unless the status is 2xx. Streamed answers keep only the
  // body of an answer that is not 2xx (its lines went to the handler otherwise).
  std::string body;

  bool Ok() const { return status >= 200 && status <= 299; }
};

// Sends `call` to `server` and reads the whole answer. Blocks until the exchange ends.
Result<Answer> Send(const Server& server, const Call& call, const core::Context& ctx);

// Called on the sending thread with each non-empty line of a 2xx answer as it arrives
// (NDJSON: one JSON value a line; "\r\n" endings accepted; a line split across reads is
// joined first). Returning false stops reading, which is not an error.
using LineHandler = std::function<bool(std::string_view line)>;

// Sends `call` and hands a 2xx answer's body to `on_line` line by line (progress of a pull
// or a streamed generation). An answer that is not 2xx is read whole instead (up to the
// body cap) and returned in Answer::body for the caller to judge, `on_line` never called.
Result<Answer> SendStreamed(const Server& server, const Call& call, const core::Context& ctx,
                            const LineHandler& on_line);

// The message of an error answer, in whichever envelope the server used:
//   {"error": {"message": ...}}                  OpenAI-style, sd-server job errors
//   {"error": "server_error", "message": ...}    sd-server's OpenAI-style routes
//   {"detail": [{"loc": [...], "msg": ...}]}     WebUI-style malformed body (422), one
//                                                "loc: msg" per entry, joined by "; "
//   {"detail": "Not Found"}                      WebUI-style with the API switched off
//   {"error": "RuntimeError", "errors": ...}     WebUI-style failed generation: "type: errors"
//   {"error": "text"}                            Ollama, sd-server
// Anything else (plain text, HTML, JSON without those keys) comes back unchanged.
std::string ErrorMessage(std::string_view body);

}  // namespace brishka::serverapi
