#include "shell/bridge.h"

#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "shell/bridge_answer.h"
#include "shell/bridge_commands.h"
#include "shell/bridge_connection.h"
#include "shell/bridge_events.h"
#include "shell/bridge_files.h"
#include "shell/bridge_ready.h"
#include "shell/bridge_request.h"
#include "shell/bridge_session.h"

namespace brishka::shell {
namespace {

using namespace bridge;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// File descriptors kept free for everything else the process opens.
constexpr rlim_t kSpareFiles = 256;

// Connections are capped below what the process may open, raising the soft limit
// towards the cap first.
std::size_t ConnectionCap(std::size_t wanted_connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted_connections;
  rlim_t wanted = static_cast<rlim_t>(wanted_connections) + kSpareFiles;
  if (limit.rlim_cur < wanted && limit.rlim_cur != RLIM_INFINITY) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted_connections;
  return std::min<std::size_t>(wanted_connections,
                               limit.rlim_cur > kSpareFiles * 2 ? limit.rlim_cur - kSpareFiles : limit.rlim_cur / 2);
}

// Runs `fn` on `pool`; the awaiting coroutine resumes on its own strand with the value.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> OnWorkers(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(pool, [&fn]() -> asio::awaitable<R> { co_return fn(); }, asio::use_awaitable);
}

}  // namespace

struct Bridge::Impl {
  BridgeOptions options;
  const Registry& registry;
  EventBus& events;
  SessionGate gate;
  FileRoutes files;
  EventStreams streams;
  int port = 0;

  // One event loop per I/O thread, each run by its thread alone, with the accepted
  // connections dealt out in turn. A connection's reads, writes and timers then wake the
  // thread that serves it, with no hop between threads; one loop shared by several
  // threads hands each wake-up from the thread that polled the sockets to another.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loop_work;
  std::size_t next_loop = 0;  // the acceptor's alone
  std::optional<tcp::acceptor> acceptor;
  std::optional<ConnectionSet> connections;  // sized by Bind
  std::optional<asio::thread_pool> command_workers;
  std::optional<asio::thread_pool> file_workers;
  std::vector<std::jthread> io_threads;
  ReadyGate ready;
  bool started = false;

  Impl(BridgeOptions o, const Registry& r, EventBus& e)
      : options(std::move(o)),
        registry(r),
        events(e),
        gate(options.host, options.token),
        files(options.assets_dir),
        streams(e, options.max_streams_per_client, options.write_timeout) {
    for (int i = 0; i < std::max(1, options.io_threads); ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      loop_work.push_back(asio::make_work_guard(*loops.back()));
    }
    acceptor.emplace(asio::make_strand(*loops.front()));
  }

  RequestLimits Limits() const { return {options.write_timeout, options.body_timeout, options.max_body_bytes}; }

  asio::awaitable<void> Accept() {
    for (;;) {
      asio::io_context& loop = *loops[next_loop];
      next_loop = (next_loop + 1) % loops.size();
      auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(loop), kNoThrow);
      if (!acceptor->is_open()) co_return;
      if (ec) {  // out of descriptors or memory: give the others a moment to finish
        asio::steady_timer pause(acceptor->get_executor(), 50ms);
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // answers are small; Nagle would hold them
      auto c = std::make_shared<Connection>(std::move(socket));
      auto slot = connections->Admit(c);
      if (!slot) {
        spdlog::warn("bridge: {} connections are busy; refusing one more", connections->open());
        continue;  // the socket closes with the connection
      }
      asio::co_spawn(c->stream.get_executor(), Serve(c, *slot), asio::detached);
    }
  }

  // Runs on the connection's strand until the connection ends.
  asio::awaitable<void> Serve(std::shared_ptr<Connection> c, ConnectionSet::Slot slot) {
    try {
      std::optional<Response> last = co_await ServeRequests(*c, slot);
      if (last) {
        co_await Write(*c, *last, false, false);
        co_await DrainBeforeClose(c->stream);
      }
    } catch (const std::exception& e) {
      spdlog::error("bridge: connection ended unexpectedly: {}", e.what());
    }
    c->stream.close();
    connections->Remove(slot);
  }

  // Serves requests until the connection ends. The answer, when there is one, is the
  // last: it is sent, and the connection closed without reading what follows.
  asio::awaitable<std::optional<Response>> ServeRequests(Connection& c, ConnectionSet::Slot slot) {
    beast::flat_buffer buffer;
    bool authenticated = false;
    for (;;) {
      RequestParser parser;
      connections->AwaitRequest(slot);
      HeadRead head =
          co_await ReadHead(c.stream, buffer, parser, authenticated ? options.idle_timeout : options.head_timeout);
      if (!connections->StartRequest(slot)) co_return std::nullopt;  // closed to make room
      if (!head.target) co_return std::move(head.refusal);

      const Request& req = parser.get();
      const bool shown_before = authenticated;
      std::optional<Response> refusal = gate.Check(req, *head.target, authenticated);
      if (authenticated && !shown_before) connections->SetAuthenticated(slot);
      if (refusal) {
        // A body that was not read leaves the connection out of step: end it.
        if (!parser.is_done()) co_return refusal;
        co_await Write(c, *refusal, req.keep_alive(), false);
        if (!req.keep_alive()) co_return std::nullopt;
        continue;
      }

      BodyRead body = co_await ReadBody(c.stream, buffer, parser, Limits());
      if (!body.read) co_return std::move(body.refusal);

      if (req.method() == http::verb::get && head.target->path == "/api/events") {
        if (!co_await streams.Serve(c.stream, c.client, req.keep_alive())) co_return std::nullopt;
        continue;
      }
      co_await Answer(c, req, *head.target);
      if (!req.keep_alive()) co_return std::nullopt;
      if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
    }
  }

  // Answers a request that passed the gate. What needs no disk and no CPU is answered
  // here on the strand; commands go to the command workers, routes and files from disk
  // to the file workers, and the strand writes what they make.
  asio::awaitable<void> Answer(Connection& c, const Request& req, const Target& target) {
    const bool head = req.method() == http::verb::head;
    Response res;
    if (req.method() == http::verb::post) {
      auto name = CommandName(target.path);
      if (!name) {
        res = Plain(404, "not found");
      } else if (registry.IsInstant(*name)) {
        res = CallCommand(registry, *name, req.body());
      } else {
        res = co_await OnWorkers(*command_workers, [&] {
          ready.Wait();
          return CallCommand(registry, *name, req.body());
        });
      }
    } else if (req.method() != http::verb::get && !head) {
      res = Plain(405, "method not allowed");
    } else if (auto at_once = files.AnswerAtOnce(req, target, ready.IsOpen())) {
      res = std::move(*at_once);
    } else {
      res = co_await OnWorkers(*file_workers, [&] {
        ready.Wait();
        return files.Answer(req, target);
      });
    }
    co_await Write(c, res, req.keep_alive(), head);
  }

  asio::awaitable<void> Write(Connection& c, Response& res, bool keep_alive, bool head) {
    Finish(res, keep_alive, head);
    c.stream.expires_after(options.write_timeout);
    co_await http::async_write(c.stream, res, kNoThrow);
  }
};

int BridgeOptions::DefaultIoThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

int BridgeOptions::DefaultFileThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
}

Bridge::Bridge(BridgeOptions options, const Registry& registry, EventBus& events)
    : impl_(std::make_unique<Impl>(std::move(options), registry, events)) {}

Bridge::~Bridge() { Stop(); }

void Bridge::AddRoute(Route route) { impl_->files.Add(std::move(route)); }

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
    tcp::resolver resolver(*im.loops.front());
    auto found = resolver.resolve(o.host, std::to_string(o.port), ec);
    if (ec || found.empty()) return failed(ec ? ec.message() : "no address");
    endpoint = *found.begin();
  }
  im.acceptor->open(endpoint.protocol(), ec);
  if (!ec) im.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) im.acceptor->bind(endpoint, ec);
  if (!ec) im.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    im.acceptor->close(ignored);
    return failed(ec.message());
  }
  im.port = im.acceptor->local_endpoint().port();
  im.gate.SetPort(im.port);
  im.connections.emplace(ConnectionCap(o.max_connections));
  return im.port;
}

void Bridge::Start() {
  auto& im = *impl_;
  im.command_workers.emplace(static_cast<std::size_t>(std::max(1, im.options.command_threads)));
  im.file_workers.emplace(static_cast<std::size_t>(std::max(1, im.options.file_threads)));
  asio::co_spawn(im.acceptor->get_executor(), im.Accept(), asio::detached);
  im.started = true;
  // spdlog makes its registry on first use, inside a library that ThreadSanitizer cannot
  // see into; made here, before the I/O threads exist, no two of them race to make it.
  spdlog::default_logger_raw();
  for (auto& loop : im.loops) im.io_threads.emplace_back([&loop = *loop] { loop.run(); });
}

void Bridge::HoldUntilReady() { impl_->ready.Close(); }

void Bridge::Ready() { impl_->ready.Open(); }

void Bridge::Stop() {
  if (!impl_ || !impl_->started) return;
  auto& im = *impl_;
  im.started = false;
  im.ready.Open();  // what still waits is answered before the workers are joined
  im.events.Close();
  // Closing every socket ends every connection's coroutine; work already on the pools
  // finishes, and its connection's strand then finds the socket closed.
  asio::post(im.acceptor->get_executor(), [&im] {
    beast::error_code ignored;
    im.acceptor->close(ignored);
  });
  im.connections->CloseAll();
  im.command_workers->join();
  im.file_workers->join();
  im.loop_work.clear();
  im.io_threads.clear();  // joins
}

std::string Bridge::BaseUrl() const {
  std::string host = impl_->options.host;
  if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

}  // namespace brishka::shell
