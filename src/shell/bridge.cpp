#include "shell/bridge.h"

#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "shell/app_icon.h"
#include "shell/embedded_assets.h"

namespace brishka::shell {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Completion token that hands errors back as values instead of throwing them.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr auto kKeepAliveComment = 15s;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// After an answer that ends a connection whose request was not read to its end, what
// the client still sends is read and dropped for a moment, so that closing does not
// reset the connection before the client has read the answer.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = 256 * 1024 * 1024;
// File descriptors kept free for everything else the process opens.
constexpr rlim_t kSpareFiles = 256;

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

std::string ContentType(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".gif", "image/gif"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}};
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

std::string Field(const Request& req, http::field name) { return std::string(req[name]); }

std::string CookieValue(const Request& req, const std::string& name) {
  std::string cookies = Field(req, http::field::cookie);
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    std::size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string_view part(cookies.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a '%' not followed by two hex digits stays as it is.
std::string Decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && HexDigit(in[i + 1]) >= 0 && HexDigit(in[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2]));
      i += 2;
    } else {
      out += plus_is_space && in[i] == '+' ? ' ' : in[i];
    }
  }
  return out;
}

std::multimap<std::string, std::string> QueryParams(std::string_view query) {
  std::multimap<std::string, std::string> params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    params.emplace(Decode(pair.substr(0, eq), true),
                   eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1), true));
  }
  return params;
}

// Why a request's framing cannot be trusted, or nothing. Two readings of one message
// are how requests are smuggled past a check, so every doubt is refused.
const char* FramingProblem(const Request& req) {
  if (req.count(http::field::host) > 1) return "more than one Host header";
  bool has_length = req.count(http::field::content_length) > 0;
  for (const auto& f : req)
    if (f.name() == http::field::content_length && f.value().find(',') != std::string_view::npos)
      return "Content-Length is a list";
  if (req.count(http::field::transfer_encoding) > 0) {
    if (has_length) return "Transfer-Encoding beside Content-Length";
    if (!req.chunked()) return "Transfer-Encoding without chunked last";
  }
  return nullptr;
}

// A request head or body the parser refused (rather than a connection that ended).
bool Malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A 206 answer carries the whole file; it is cut here to the one range asked for.
// Several ranges, or a Range the server does not read, get the whole file (200); a
// range that starts past the end, 416.
void CutToRange(std::string_view range, HttpResponse& out) {
  const std::size_t size = out.body.size();
  auto whole = [&] { out.status = 200; };
  if (!range.starts_with("bytes=") || range.find(',') != std::string_view::npos) return whole();
  range.remove_prefix(6);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return whole();
  auto number = [](std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::uint64_t first = 0, last = size ? size - 1 : 0;
  std::string_view a = range.substr(0, dash), b = range.substr(dash + 1);
  if (a.empty()) {  // the last b bytes
    std::uint64_t n;
    if (!number(b, n)) return whole();
    if (n == 0 || size == 0) first = size;
    else first = n >= size ? 0 : size - n;
  } else {
    if (!number(a, first)) return whole();
    if (!b.empty()) {
      std::uint64_t end;
      if (!number(b, end) || end < first) return whole();
      last = std::min<std::uint64_t>(end, last);
    }
  }
  if (first >= size) {
    out.status = 416;
    out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    out.body.clear();
    return;
  }
  out.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(size));
  out.body = out.body.substr(first, last - first + 1);
}

// One accepted connection. Touched only on the I/O thread, except that a worker sends
// an answer straight from its thread (SendNow) while the connection's coroutine waits
// for it; `send_mu` keeps that send and a close from the I/O thread apart.
struct Connection {
  explicit Connection(tcp::socket s) : stream(std::move(s)) {}

  // As much of `parts` as the socket takes without waiting; never blocks, so a client
  // that stops reading cannot hold a worker.
  std::size_t SendNow(std::span<const std::string_view> parts) {
    std::array<iovec, 2> iov{};
    std::size_t count = 0;
    for (auto part : parts)
      if (!part.empty() && count < iov.size()) iov[count++] = {const_cast<char*>(part.data()), part.size()};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    std::lock_guard lock(send_mu);
    if (closed) return 0;
    ssize_t n = ::sendmsg(stream.socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  void Close() {
    std::lock_guard lock(send_mu);
    closed = true;
    stream.close();
  }

  beast::tcp_stream stream;
  std::string client;          // the peer's address: event streams are counted by it
  bool authenticated = false;  // a request on it has shown the token
  bool waiting = true;         // between requests, waiting for a head
  bool closing = false;        // closed to make room; its coroutine is winding down
  std::mutex send_mu;
  bool closed = false;  // guarded by send_mu
};

// An answer made on a worker and, as far as the socket took it, already sent from there.
struct SentAnswer {
  Response res;
  std::string head;  // the serialised status line and fields
  std::size_t sent = 0;
};

}  // namespace

struct Bridge::Impl {
  BridgeOptions options;
  const Registry& registry;
  EventBus& events;
  std::vector<std::pair<std::string, RouteHandler>> routes;
  std::map<std::string, std::string_view, std::less<>> embedded;
  int port = 0;

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> io_work = asio::make_work_guard(io);
  std::optional<asio::thread_pool> command_workers;
  std::optional<asio::thread_pool> file_workers;
  tcp::acceptor acceptor{io};
  std::jthread io_thread;
  bool started = false;

  // I/O thread only.
  std::list<std::shared_ptr<Connection>> connections;  // oldest first
  std::size_t open = 0;                                 // connections not closing
  std::size_t max_connections = 0;
  std::map<std::string, std::size_t, std::less<>> streams;  // open event streams by client

  Impl(BridgeOptions o, const Registry& r, EventBus& e) : options(std::move(o)), registry(r), events(e) {
    for (const auto& f : EmbeddedFiles())
      if (!f.path.empty()) embedded.emplace(std::string(f.path), f.data);
  }

  std::string CookieName() const { return "brishka_token_" + std::to_string(port); }

  // ---- answers -------------------------------------------------------------------

  static Response Plain(int status, std::string text) {
    Response res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "text/plain");
    res.body() = std::move(text);
    return res;
  }

  static Response Json(int status, const nlohmann::json& body) {
    Response res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = core::Dump(body);
    return res;
  }

  static void SecurityHeaders(Response& res) {
    res.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.set("Referrer-Policy", "no-referrer");
  }

  // ---- the gate: decided on the request head alone, before any body is read ---------

  bool HostAllowed(const Request& req) const {
    if (!IsLoopbackHost(options.host)) return true;
    std::string host = Field(req, http::field::host);
    std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p || host == "[::1]:" + p;
  }

  // An answer when the request goes no further; marks the connection authenticated.
  std::optional<Response> Gate(const Request& req, const std::string& path,
                               const std::multimap<std::string, std::string>& params, Connection& c) {
    if (!HostAllowed(req)) return Plain(403, "forbidden host");
    if (req.method() == http::verb::get && path == "/" && params.contains("token")) {
      if (!ConstantTimeEqual(params.find("token")->second, options.token)) return Plain(401, "invalid token");
      Response res{http::status::found, 11};
      res.set(http::field::set_cookie, CookieName() + "=" + options.token + "; HttpOnly; SameSite=Strict; Path=/");
      res.set(http::field::location, "/");
      return res;
    }
    std::string auth = Field(req, http::field::authorization);
    bool bearer = auth.starts_with("Bearer ") && ConstantTimeEqual(auth.substr(7), options.token);
    bool cookie = !bearer && ConstantTimeEqual(CookieValue(req, CookieName()), options.token);
    if (!bearer && !cookie) return Plain(401, "unauthorized: open the address with its token");
    c.authenticated = true;
    if (req.method() == http::verb::post) {
      // A page of another origin can make the browser send our cookie; its Origin
      // gives it away. Bearer callers are programs, not pages.
      if (cookie && Field(req, http::field::origin) != "http://" + Field(req, http::field::host))
        return Json(403, {{"error", "forbidden origin"}});
      std::string type = Field(req, http::field::content_type);
      if (type != "application/json" && !type.starts_with("application/json;"))
        return Json(415, {{"error", "request body must be application/json"}});
    }
    return std::nullopt;
  }

  // ---- work off the I/O thread -------------------------------------------------------

  // Runs `fn` on `pool`; the coroutine resumes on the I/O thread with its value.
  template <class F>
  static asio::awaitable<std::invoke_result_t<F&>> OnWorkers(asio::thread_pool& pool, F fn) {
    using R = std::invoke_result_t<F&>;
    co_return co_await asio::co_spawn(pool, [&fn]() -> asio::awaitable<R> { co_return fn(); },
                                      asio::use_awaitable);
  }

  Response Call(const std::string& name, const std::string& body) const {
    nlohmann::json args;
    try {
      args = nlohmann::json::parse(body);
    } catch (const std::exception& e) {
      return Json(400, {{"error", "request body is not valid JSON: " + std::string(e.what())}});
    }
    CallOutcome out = registry.Call(name, args);
    return Json(out.status, out.body);
  }

  static Response FromRoute(HttpResponse out, const Request& req) {
    if (out.status == 206) CutToRange(req[http::field::range], out);
    Response res{static_cast<http::status>(out.status), 11};
    for (auto& [k, v] : out.headers) res.insert(k, v);
    if (!out.content_type.empty()) res.set(http::field::content_type, out.content_type);
    res.body() = std::move(out.body);
    return res;
  }

  Response Route(const RouteHandler& handler, const Request& req, const std::string& path,
                 std::multimap<std::string, std::string> params) const {
    HttpRequest in{std::string(req.method_string()), path, std::move(params), {}};
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      in.headers.emplace(std::move(name), std::string(f.value()));
    }
    HttpResponse out;
    try {
      handler(in, out);
    } catch (const std::exception& e) {
      spdlog::error("route {} failed unexpectedly: {}", path, e.what());
      return Plain(500, "internal error");
    }
    return FromRoute(std::move(out), req);
  }

  // The page's own files. Embedded ones are in memory; --assets reads the disk (on a worker).
  bool IsAssetFromDisk() const { return !options.assets_dir.empty(); }

  Response Asset(const std::string& request_path) const {
    std::string path = request_path == "/" ? "/index.html" : request_path;
    bool is_index = path == "/index.html";
    std::optional<std::string> data;
    if (IsAssetFromDisk()) data = ReadFromDisk(path);
    else if (auto it = embedded.find(path); it != embedded.end()) data = std::string(it->second);
    // The application icon is the page's favicon unless the page brings its own.
    if (!data)
      if (auto icon = AppIconFile(path)) data = std::string(*icon);
    if (data) {
      Response res = Plain(200, std::move(*data));
      res.set(http::field::content_type, ContentType(path));
      res.set(http::field::cache_control, is_index || !path.starts_with("/assets/")
                                              ? "no-cache"
                                              : "public, max-age=31536000, immutable");
      return res;
    }
    if (is_index) return Plain(503, "The page is not built into this program. Run make build.");
    return Plain(404, "not found");
  }

  std::optional<std::string> ReadFromDisk(const std::string& path) const {
    // The request path must not climb out of the assets folder.
    auto file = core::ResolveInFolder(options.assets_dir, path);
    std::error_code ec;
    if (!file || !fs::is_regular_file(file->full, ec)) return std::nullopt;
    auto data = core::ReadFile(file->full);
    if (!data) return std::nullopt;
    return std::move(*data);
  }

  // ---- connections ---------------------------------------------------------------------

  // At the cap, the oldest connection that has not authenticated and is waiting for a
  // request head goes first, then the oldest authenticated one idling between requests;
  // a flood of anonymous connections thus never keeps out the page. False when every
  // connection is busy.
  bool MakeRoom() {
    if (open < max_connections) return true;
    for (bool anonymous : {true, false})
      for (auto& c : connections)
        if (!c->closing && c->waiting && c->authenticated != anonymous) {
          c->closing = true;
          --open;
          c->Close();
          return true;
        }
    return false;
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
      if (!acceptor.is_open()) co_return;
      if (ec) {  // out of descriptors or memory: give the others a moment to finish
        asio::steady_timer pause(io, 50ms);
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      if (!MakeRoom()) {
        spdlog::warn("bridge: {} connections are busy; refusing one more", open);
        continue;  // the socket closes as it goes out of scope
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // answers are small; Nagle would hold them
      auto c = std::make_shared<Connection>(std::move(socket));
      auto peer = c->stream.socket().remote_endpoint(ignored);
      c->client = ignored ? std::string() : peer.address().to_string();
      connections.push_back(c);
      ++open;
      asio::co_spawn(io, Serve(c, std::prev(connections.end())), asio::detached);
    }
  }

  asio::awaitable<void> Serve(std::shared_ptr<Connection> c, std::list<std::shared_ptr<Connection>>::iterator pos) {
    try {
      std::optional<Response> last = co_await ServeRequests(*c);
      if (last) co_await Refuse(*c, *last);
    } catch (const std::exception& e) {
      spdlog::error("bridge: connection ended unexpectedly: {}", e.what());
    }
    c->Close();
    if (!c->closing) --open;
    connections.erase(pos);
  }

  // The headers every answer carries, the framing, and no body where none may go.
  static void Finish(Response& res, bool keep_alive, bool head) {
    SecurityHeaders(res);
    res.keep_alive(keep_alive);
    if (res.result() == http::status::not_modified || res.result() == http::status::no_content) {
      res.body().clear();
    } else {
      res.prepare_payload();
      if (head) res.body().clear();  // the same header as for GET, without the body
    }
  }

  asio::awaitable<void> Write(Connection& c, Response& res, bool keep_alive, bool head = false) {
    Finish(res, keep_alive, head);
    c.stream.expires_after(options.write_timeout);
    co_await http::async_write(c.stream, res, kNoThrow);
  }

  // Makes an answer on a worker pool and sends it from the worker: the client then
  // has it without waiting for the I/O thread to wake up, which a command's round trip
  // would otherwise pay for twice. What the socket did not take at once, the I/O
  // thread sends under the write deadline.
  template <class F>
  asio::awaitable<void> AnswerFromWorkers(asio::thread_pool& pool, Connection& c, bool keep_alive, bool head,
                                          F make) {
    SentAnswer answer = co_await OnWorkers(pool, [&] {
      SentAnswer out{make()};
      Finish(out.res, keep_alive, head);
      std::ostringstream fields;
      fields << out.res.base();
      out.head = std::move(fields).str();
      const std::array<std::string_view, 2> parts = {out.head, out.res.body()};
      out.sent = c.SendNow(parts);
      return out;
    });
    std::string_view body = answer.res.body();
    std::size_t head_left = answer.sent < answer.head.size() ? answer.head.size() - answer.sent : 0;
    std::size_t body_from = answer.sent - (answer.head.size() - head_left);
    if (head_left == 0 && body_from == body.size()) co_return;
    const std::array<asio::const_buffer, 2> rest = {
        asio::buffer(answer.head.data() + answer.head.size() - head_left, head_left),
        asio::buffer(body.data() + body_from, body.size() - body_from)};
    c.stream.expires_after(options.write_timeout);
    co_await asio::async_write(c.stream, rest, kNoThrow);
  }

  // Answers and ends the connection without reading the rest of what the client sends.
  asio::awaitable<void> Refuse(Connection& c, Response& res) {
    co_await Write(c, res, false);
    beast::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    c.stream.expires_after(kLingerTime);
    char sink[8192];
    for (std::size_t drained = 0; drained < kLingerBytes;) {
      auto [err, n] = co_await c.stream.async_read_some(asio::buffer(sink), kNoThrow);
      if (err) break;
      drained += n;
    }
  }

  // Serves requests until the connection ends. The answer, when there is one, is the
  // last: it is sent, and the connection closed without reading what follows.
  asio::awaitable<std::optional<Response>> ServeRequests(Connection& c) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);  // checked once the request has passed the gate
      c.waiting = true;
      c.stream.expires_after(c.authenticated ? options.idle_timeout : options.head_timeout);
      auto [ec, ignored] = co_await http::async_read_header(c.stream, buffer, parser, kNoThrow);
      c.waiting = false;
      if (ec == http::error::header_limit) co_return Plain(431, "request head too large");
      if (Malformed(ec)) co_return Plain(400, "bad request: " + ec.message());
      if (ec) co_return std::nullopt;  // closed, reset, or the head took too long

      const Request& req = parser.get();
      if (const char* problem = FramingProblem(req)) co_return Plain(400, problem);
      std::string_view target = req.target();
      if (!target.starts_with('/')) co_return Plain(400, "bad request target");
      auto question = target.find('?');
      std::string path = Decode(target.substr(0, question), false);
      auto params = QueryParams(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));

      if (auto refusal = Gate(req, path, params, c)) {
        // A body that was not read leaves the connection out of step: end it.
        if (!parser.is_done()) co_return refusal;
        co_await Write(c, *refusal, req.keep_alive());
        if (!req.keep_alive()) co_return std::nullopt;
        continue;
      }

      if (!parser.is_done()) {
        if (auto length = parser.content_length(); length && *length > options.max_body_bytes)
          co_return TooLarge();
        parser.body_limit(options.max_body_bytes);
        // A chunked body's size is unknown until its end. Growing a string by doubling
        // would, with the heap keeping the freed steps, cost about twice the limit;
        // reserving the limit once only maps address space that the bytes then fill.
        if (parser.chunked()) parser.get().body().reserve(options.max_body_bytes);
        if (beast::iequals(req[http::field::expect], "100-continue")) {
          Response go_on{http::status::continue_, 11};
          c.stream.expires_after(options.write_timeout);
          co_await http::async_write(c.stream, go_on, kNoThrow);
        }
        c.stream.expires_after(options.body_timeout);
        auto [body_ec, n] = co_await http::async_read(c.stream, buffer, parser, kNoThrow);
        if (body_ec == http::error::body_limit) co_return TooLarge();
        if (Malformed(body_ec)) co_return Plain(400, "bad request: " + body_ec.message());
        if (body_ec) co_return std::nullopt;
      }

      if (req.method() == http::verb::get && path == "/api/events") {
        bool carry_on = co_await Stream(c, req.keep_alive());
        if (!carry_on) co_return std::nullopt;
        continue;
      }
      co_await Answer(c, req, path, params);
      if (!req.keep_alive()) co_return std::nullopt;
      if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
    }
  }

  static Response TooLarge() { return Json(413, {{"error", "request body too large"}}); }

  // Answers a request that passed the gate: commands on the command workers, routes and
  // files from the disk on the file workers, the page's embedded files and refusals here.
  asio::awaitable<void> Answer(Connection& c, const Request& req, const std::string& path,
                               const std::multimap<std::string, std::string>& params) {
    const bool keep_alive = req.keep_alive();
    const bool head = req.method() == http::verb::head;
    constexpr std::string_view kCall = "/api/call/";
    if (req.method() == http::verb::post) {
      std::string name = path.size() > kCall.size() && path.starts_with(kCall) ? path.substr(kCall.size()) : "";
      bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char ch) {
        return std::isalnum(ch) || ch == '_';
      });
      if (valid) {
        co_await AnswerFromWorkers(*command_workers, c, keep_alive, head, [&] { return Call(name, req.body()); });
      } else {
        Response res = Plain(404, "not found");
        co_await Write(c, res, keep_alive);
      }
      co_return;
    }
    if (req.method() != http::verb::get && !head) {
      Response res = Plain(405, "method not allowed");
      co_await Write(c, res, keep_alive);
      co_return;
    }
    for (const auto& [prefix, handler] : routes) {
      if (!path.starts_with(prefix)) continue;
      co_await AnswerFromWorkers(*file_workers, c, keep_alive, head,
                                 [&] { return Route(handler, req, path, params); });
      co_return;
    }
    if (IsAssetFromDisk()) {
      co_await AnswerFromWorkers(*file_workers, c, keep_alive, head, [&] { return Asset(path); });
    } else {
      Response res = Asset(path);
      co_await Write(c, res, keep_alive, head);
    }
  }

  // ---- event streams ----------------------------------------------------------------

  // Serves GET /api/events until the stream ends. True when the connection may carry
  // on (the stream was refused with 429).
  asio::awaitable<bool> Stream(Connection& c, bool keep_alive) {
    auto& count = streams[c.client];
    if (count >= options.max_streams_per_client) {
      if (count == 0) streams.erase(c.client);
      Response res = Json(429, {{"error", "too many event streams from this client; close one and retry"}});
      co_await Write(c, res, keep_alive);
      co_return keep_alive;
    }
    ++count;
    auto sub = events.Subscribe();
    spdlog::info("page connected to the event stream");
    co_await Pump(c, sub);
    events.Unsubscribe(sub);
    sub->SetWake(nullptr);
    if (auto it = streams.find(c.client); it != streams.end() && --it->second == 0) streams.erase(it);
    co_return false;
  }

  asio::awaitable<void> Pump(Connection& c, const std::shared_ptr<EventBus::Subscription>& sub) {
    // The wake timer is cancelled (from any thread, through the I/O thread) when events
    // arrive, the subscription ends, or the client goes away.
    auto wake = std::make_shared<asio::steady_timer>(io);
    auto gone = std::make_shared<bool>(false);
    sub->SetWake([this, weak = std::weak_ptr(wake)] {
      asio::post(io, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    });

    Response head{http::status::ok, 11};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    head.chunked(true);
    head.keep_alive(false);
    SecurityHeaders(head);
    http::response_serializer<http::string_body> serializer(head);
    c.stream.expires_after(options.write_timeout);
    auto [head_ec, head_n] = co_await http::async_write_header(c.stream, serializer, kNoThrow);
    if (head_ec) co_return;

    // A client that closes its end (or sends anything) is done with the stream.
    c.stream.socket().async_wait(tcp::socket::wait_read, [wake, gone](beast::error_code) {
      *gone = true;
      wake->cancel();
    });

    // The first piece goes out at once, so the page knows it is connected.
    std::string pending = "retry: 1000\n: connected\n\n";
    for (;;) {
      bool ended = sub->TakeAll(pending);
      if (!pending.empty()) {
        char size[24];
        int size_len = std::snprintf(size, sizeof size, "%zx\r\n", pending.size());
        const std::array<asio::const_buffer, 3> chunk{asio::buffer(size, static_cast<std::size_t>(size_len)),
                                                      asio::buffer(pending), asio::buffer("\r\n", 2)};
        c.stream.expires_after(options.write_timeout);
        auto [ec, n] = co_await asio::async_write(c.stream, chunk, kNoThrow);
        if (ec) co_return;
        pending.clear();
        c.stream.expires_never();
        continue;  // more may have come while writing
      }
      if (ended || *gone) break;
      wake->expires_after(kKeepAliveComment);
      auto [ec] = co_await wake->async_wait(kNoThrow);
      if (!ec) pending = ": keep-alive\n\n";
    }
    if (*gone) co_return;
    // Dropped for falling behind, or closing: end the stream; the page reconnects.
    static constexpr std::string_view kLast = "0\r\n\r\n";
    c.stream.expires_after(options.write_timeout);
    co_await asio::async_write(c.stream, asio::buffer(kLast), kNoThrow);
  }

  // ---- start and stop ------------------------------------------------------------------

  // Connections are capped below what the process may open.
  void SizeConnectionCap() {
    rlimit limit{};
    max_connections = options.max_connections;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = static_cast<rlim_t>(options.max_connections) + kSpareFiles;
    if (limit.rlim_cur < wanted && limit.rlim_cur != RLIM_INFINITY) {
      limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
      setrlimit(RLIMIT_NOFILE, &limit);
      getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur != RLIM_INFINITY)
      max_connections = std::min<std::size_t>(
          max_connections, limit.rlim_cur > kSpareFiles * 2 ? limit.rlim_cur - kSpareFiles : limit.rlim_cur / 2);
  }

  void CloseAll() {
    beast::error_code ignored;
    acceptor.close(ignored);
    for (auto& c : connections) c->Close();
  }
};

int BridgeOptions::DefaultFileThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
}

Bridge::Bridge(BridgeOptions options, const Registry& registry, EventBus& events)
    : impl_(std::make_unique<Impl>(std::move(options), registry, events)) {}

Bridge::~Bridge() { Stop(); }

void Bridge::AddRoute(const std::string& prefix, RouteHandler handler) {
  impl_->routes.emplace_back(prefix, std::move(handler));
}

Result<int> Bridge::Bind() {
  auto& im = *impl_;
  const auto& o = im.options;
  auto failed = [&](const std::string& why) {
    return Fail("failed to listen on " + o.host + ":" + std::to_string(o.port) + ": " + why);
  };
  beast::error_code ec;
  tcp::endpoint endpoint;
  auto address = asio::ip::make_address(o.host, ec);
  if (!ec) {
    endpoint = {address, static_cast<unsigned short>(o.port)};
  } else {
    tcp::resolver resolver(im.io);
    auto found = resolver.resolve(o.host, std::to_string(o.port), ec);
    if (ec || found.empty()) return failed(ec ? ec.message() : "no address");
    endpoint = *found.begin();
  }
  im.acceptor.open(endpoint.protocol(), ec);
  if (!ec) im.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) im.acceptor.bind(endpoint, ec);
  if (!ec) im.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    im.acceptor.close(ignored);
    return failed(ec.message());
  }
  im.port = im.acceptor.local_endpoint().port();
  im.SizeConnectionCap();
  return im.port;
}

void Bridge::Start() {
  auto& im = *impl_;
  im.command_workers.emplace(static_cast<std::size_t>(std::max(1, im.options.command_threads)));
  im.file_workers.emplace(static_cast<std::size_t>(std::max(1, im.options.file_threads)));
  asio::co_spawn(im.io, im.Accept(), asio::detached);
  im.started = true;
  im.io_thread = std::jthread([&im] { im.io.run(); });
}

void Bridge::Stop() {
  if (!impl_ || !impl_->started) return;
  auto& im = *impl_;
  im.started = false;
  im.events.Close();
  // Closing every socket ends every connection's coroutine; work already on the pool
  // finishes and finds its connection closed.
  std::promise<void> closed;
  asio::post(im.io, [&] {
    im.CloseAll();
    closed.set_value();
  });
  closed.get_future().wait();
  im.command_workers->join();
  im.file_workers->join();
  im.io_work.reset();
  im.io_thread.join();
}

std::string Bridge::BaseUrl() const {
  std::string host = impl_->options.host;
  if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

}  // namespace brishka::shell
