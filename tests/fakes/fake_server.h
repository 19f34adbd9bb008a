// FakeServer: the common part of the scriptable fake model servers. A real HTTP server on
// 127.0.0.1 (cpp-httplib) that records every request it receives, answers through the
// routes of a subclass, and can be told to misbehave on a path: answer a status, hang,
// drop the connection, drip the body slowly, cut it short, send garbage or a gigantic
// body. Server-specific faults (invalid base64, error lines in a stream, ...) are kinds
// the subclass reads from the same script.
//
// Control routes under "/__fake/" let a separate process (end-to-end tests) script the
// binary `brishka-fake-servers` the same way C++ tests script the classes:
//   GET  /__fake/requests   every recorded request (JSON list)
//   GET  /__fake/state      what the server itself keeps (jobs, cancels, ...; see each server)
//   POST /__fake/reset      forget requests and faults, release hanging requests, and put
//                           the server's own script back to its start
//   POST /__fake/fault {"path","kind","status","body","content_type","delay_ms","size","times",
//                       "headers": {name: value}}
//   POST /__fake/release    release hanging requests
//   POST /__fake/config     server-specific settings (see each server)
// Control requests are not recorded.
//
// All methods are thread-safe. The destructor releases hanging requests, stops the
// server and joins its thread. Constructing a server ignores SIGPIPE for the process
// (writes to a dropped connection must not kill a test).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace brishka::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string query;                                         // after "?", may be empty
  std::vector<std::pair<std::string, std::string>> headers;  // as received, sorted by name
  std::string body;  // empty for multipart forms: see `form`
  struct FormField {
    std::string name, filename, content_type, content;
  };
  std::vector<FormField> form;  // parsed multipart/form-data fields
  std::chrono::steady_clock::time_point received;  // when its handling began

  // The value of the first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return Header(name).has_value(); }
  nlohmann::json Json() const;  // the body parsed; null when it is not JSON
};

enum class FaultKind {
  kStatus,       // answer `status` with `body` (`content_type`) instead of the route
  kDelay,        // answer normally after `delay`
  kHang,         // never answer (until released or the server stops), then drop
  kDrop,         // close the connection without an answer
  kDropMidBody,  // send status, headers and half the body, then close
  kTruncate,     // declare the full Content-Length, send `size` bytes, then close
  kSlowDrip,     // send the normal body in pieces of `size` bytes (1 when 0), `delay` apart
  kGarbage,      // 200 with a body that is not JSON
  kHuge,         // 200 JSON-looking body of `size` bytes that never closes its string
  // Kinds a route interprets (ignored where they mean nothing):
  kInvalidBase64,  // image answers carry text that is not base64
  kDoneNoImage,    // image answers: 200, "done": true, no image
  kErrorLine,      // streams: an {"error": body or a default} line after a few lines
  kInvalidLines,   // streams: lines of invalid JSON between the real ones
  kLongLine,       // streams: a line of `size` bytes (70 KiB when 0)
  kEndless,        // streams: progress lines forever, `delay` apart
};

struct Fault {
  FaultKind kind = FaultKind::kStatus;
  int status = 500;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::chrono::milliseconds delay{0};
  std::size_t size = 0;
  int times = -1;  // how many matching requests it applies to; -1: all
  std::vector<std::pair<std::string, std::string>> headers;  // kStatus: extra headers
};

// What a route answers. A streamed reply is sent with chunked transfer encoding, one
// chunk at a time with `interval` between them (as real servers flush NDJSON lines).
struct Reply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  bool stream = false;
  std::vector<std::string> chunks;  // streamed replies only
  std::chrono::milliseconds interval{0};
  bool endless = false;  // streamed: repeat the last chunk until stopped
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeServer {
 public:
  virtual ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int Port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:<port>"

  std::vector<RecordedRequest> Requests() const;
  // Requests to one path (method any), in arrival order.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();

  // Adds a fault for requests to `path` (exact, without query; or, ending in "*", every
  // path starting with what comes before it, for routes with ids in them). Faults apply
  // in the order added, exact paths first; one whose `times` are used up is dropped.
  void AddFault(const std::string& path, Fault fault);
  void ClearFaults();
  // What POST /__fake/reset does: forgets requests and faults, releases hanging requests
  // and puts the server's own script back to its start.
  void Reset();
  // Lets every hanging request end (they drop their connection).
  void ReleaseHangs();
  // Requires "Authorization: Bearer <key>" on every route; empty turns it off.
  void SetRequiredKey(std::string key);
  // Applies settings in the form of POST /__fake/config; false when one is unknown.
  bool Configure(const nlohmann::json& settings);

 protected:
  // Starts listening on 127.0.0.1:`port` (0: any free port). Subclasses call Start()
  // at the end of their constructor and Stop() first in their destructor.
  FakeServer();
  void Start(int port);
  void Stop();

  // The subclass's routes. `fault` is the route-level fault taken for this request,
  // if any. Runs on the server's worker threads; the subclass guards its own state.
  virtual Reply Handle(const RecordedRequest& request, const Fault* fault) = 0;
  // Server-specific part of POST /__fake/config; returns false for a body it rejects.
  virtual bool ConfigureServer(const nlohmann::json&) { return false; }
  // Server-specific part of POST /__fake/reset.
  virtual void ResetServer() {}
  // The answer to GET /__fake/state.
  virtual nlohmann::json State() const { return nlohmann::json::object(); }
  // The answer to a request without the required key.
  virtual Reply Unauthorized() const;

  // Waits for `d` or until the server stops; true when it stopped.
  bool SleepFor(std::chrono::milliseconds d) const;
  bool Stopping() const;

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);
  void Control(const httplib::Request& req, httplib::Response& res);
  std::optional<Fault> TakeFault(const std::string& path);
  void Send(Reply reply, const std::optional<Fault>& delivery, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;             // guarded by mu_
  std::map<std::string, std::vector<Fault>> faults_;  // guarded by mu_
  std::string required_key_;                          // guarded by mu_
  std::uint64_t release_generation_ = 0;              // guarded by mu_
  bool stopping_ = false;                             // guarded by mu_
};

// Error body in the Ollama form: {"error": text}.
std::string OllamaError(const std::string& text);

}  // namespace brishka::fakes
