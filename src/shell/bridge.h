// Bridge: the local HTTP server between the page and the backend.
//
//   GET  /?token=T          checks T, sets the cookie brishka_token_<port>, redirects to /
//   POST /api/call/<Name>   runs a registered command (body: JSON array of arguments)
//   GET  /api/events        Server-Sent Events from the EventBus
//   GET  <route prefix>...  a route added with AddRoute (images, thumbnails)
//   GET  /...               the page's files (embedded, or from --assets DIR)
//
// Every request but the token exchange needs the cookie or "Authorization: Bearer T".
// On a loopback address the Host header must name this server (DNS rebinding); a
// cookie-authenticated POST must carry our own Origin; POST bodies must be JSON. No
// CORS headers are sent and every answer carries a strict Content-Security-Policy
// (bridge_session.h, bridge_answer.h).
//
// I/O threads serve every connection with coroutines and never wait on slow work. Each
// I/O thread runs an event loop of its own, and the acceptor deals the connections out
// to them in turn: a connection's reads, writes and timers wake the one thread that
// serves it (one loop shared by several threads passes each wake-up from the thread
// that polled the sockets to another, which nearly doubled an instant command's round
// trip). Each connection runs on a strand of its own, and only
// that strand reads and writes its socket. What needs no disk and no CPU to speak of is answered there at once: the
// page's compiled-in files, refusals, instant commands (Registry::AddInstant) and what a
// route's quick handler can serve (a thumbnail already made). The rest is computed on
// a worker and handed back to the strand, which writes it: commands on a pool of their
// own, since they may wait seconds on a model server, and routes and files from disk on
// a second pool sized to the cores. An event stream costs no thread.
//
// What a client sends is bounded (bridge_request.h): the whole request head and each
// body have a deadline, bodies a size limit in every framing, and ambiguous framing
// answers 400 and closes the connection. Open connections have a cap; making room
// closes the oldest connection that has not authenticated and waits for a request head
// (bridge_connection.h). Each client address may hold a number of event streams (429
// beyond; bridge_events.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "shell/event_bus.h"
#include "shell/http_types.h"
#include "shell/registry.h"

namespace brishka::shell {

struct BridgeOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port
  std::string token;
  std::string assets_dir;  // empty: the embedded page
  std::size_t max_body_bytes = 64 * 1024 * 1024;

  // From the start of waiting for a request until its head is complete.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // The same wait on a connection that has already shown the token (keep-alive).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // Reading one request body; writing one answer (or one piece of an event stream).
  std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  std::size_t max_connections = 2048;
  // A page holds one stream; the cap stops a runaway client, not a user with many
  // windows and tools open (every local client shares the loopback address).
  std::size_t max_streams_per_client = 256;
  // Threads that read and write the sockets and make the cheap answers, each with a
  // loop and a share of the connections of its own. One per two cores: on two cores a
  // second one measured no faster and cost more CPU per answer (cached thumbnails), and
  // the workers and the page need cores too.
  int io_threads = DefaultIoThreads();
  // Commands may wait seconds on a model server, so they get threads to spare.
  int command_threads = 8;
  // Files and thumbnails are disk and CPU work: about one thread per core keeps the
  // threads busy, so a stream of requests finds one awake instead of waking one each.
  int file_threads = DefaultFileThreads();

  static int DefaultIoThreads();
  static int DefaultFileThreads();
};

class Bridge {
 public:
  Bridge(BridgeOptions options, const Registry& registry, EventBus& events);
  ~Bridge();

  // Routes are added before Bind(). A route's quick handler, when it has one, is asked
  // first, on the I/O thread; its handler serves what that leaves, on a worker
  // (http_types.h).
  void AddRoute(Route route);
  void AddRoute(const std::string& prefix, RouteHandler handler) { AddRoute({prefix, std::move(handler), nullptr}); }
  // Binds the listening socket; the answer is the port.
  Result<int> Bind();
  // Serves on threads of its own until Stop().
  void Start();
  // While the application starts: from HoldUntilReady() (called before Start) until
  // Ready(), commands (but instant ones) and routes wait on their workers, while the
  // page's own files and the event stream are served at once.
  void HoldUntilReady();
  void Ready();
  void Stop();

  // "http://127.0.0.1:<port>/" (the address the window and the URL line use).
  std::string BaseUrl() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brishka::shell
