#include "shell/bridge_events.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "shell/bridge_answer.h"

namespace brishka::shell::bridge {
namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kKeepAliveComment = 15s;

// What the watch on the client's end shares with the stream; touched only on the strand.
struct PeerWatch {
  bool gone = false;      // the client closed its end or sent something
  bool stopped = false;   // the stream is over: the socket may be gone
};

// Marks the stream gone when the client closes its end or sends anything. A readiness
// report can be stale: with several I/O threads, the edge of the request's own bytes
// (read long since) may be delivered to this wait. So a report is checked with a peek,
// and the wait is armed again while nothing is there.
void WatchPeer(tcp::socket& socket, std::shared_ptr<asio::steady_timer> wake, std::shared_ptr<PeerWatch> watch) {
  auto strand = wake->get_executor();
  socket.async_wait(tcp::socket::wait_read,
                    asio::bind_executor(strand, [&socket, wake, watch](beast::error_code ec) mutable {
                      if (watch->stopped) return;
                      if (!ec) {
                        char byte;
                        ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                          return WatchPeer(socket, std::move(wake), std::move(watch));
                      }
                      watch->gone = true;
                      wake->cancel();
                    }));
}

}  // namespace

EventStreams::EventStreams(EventBus& bus, std::size_t max_per_client, std::chrono::milliseconds write_timeout)
    : bus_(bus), max_per_client_(max_per_client), write_timeout_(write_timeout) {}

bool EventStreams::Open(const std::string& client) {
  core::MutexLock lock(mu_);
  auto& count = open_[client];
  if (count >= max_per_client_) {
    if (count == 0) open_.erase(client);
    return false;
  }
  ++count;
  return true;
}

void EventStreams::Close(const std::string& client) {
  core::MutexLock lock(mu_);
  if (auto it = open_.find(client); it != open_.end() && --it->second == 0) open_.erase(it);
}

asio::awaitable<bool> EventStreams::Serve(beast::tcp_stream& stream, const std::string& client, bool keep_alive) {
  if (!Open(client)) {
    Response res = Json(429, {{"error", "too many event streams from this client; close one and retry"}});
    Finish(res, keep_alive, false);
    stream.expires_after(write_timeout_);
    auto [ec, n] = co_await http::async_write(stream, res, kNoThrow);
    co_return keep_alive && !ec;
  }
  auto sub = bus_.Subscribe();
  spdlog::info("page connected to the event stream");
  co_await Pump(stream, sub);
  bus_.Unsubscribe(sub);
  sub->SetWake(nullptr);
  Close(client);
  co_return false;
}

asio::awaitable<void> EventStreams::Pump(beast::tcp_stream& stream,
                                         const std::shared_ptr<EventBus::Subscription>& sub) {
  // The wake timer lives on the connection's strand. It is cancelled (from any thread,
  // through the strand) when events arrive or the subscription ends, and when the
  // client goes away.
  auto strand = stream.get_executor();
  auto wake = std::make_shared<asio::steady_timer>(strand);
  auto watch = std::make_shared<PeerWatch>();
  // Every way out of here ends the watch before the connection may close the socket.
  struct StopWatch {
    std::shared_ptr<PeerWatch> watch;
    ~StopWatch() { watch->stopped = true; }
  } stop_watch{watch};
  sub->SetWake([strand, weak = std::weak_ptr(wake)] {
    asio::post(strand, [weak] {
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
  stream.expires_after(write_timeout_);
  auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, kNoThrow);
  if (head_ec) co_return;

  // A client that closes its end (or sends anything) is done with the stream.
  WatchPeer(stream.socket(), wake, watch);

  std::string pending = "retry: 1000\n: connected\n\n";
  for (;;) {
    bool ended = sub->TakeAll(pending);
    if (!pending.empty()) {
      char size[24];
      int size_len = std::snprintf(size, sizeof size, "%zx\r\n", pending.size());
      const std::array<asio::const_buffer, 3> chunk{asio::buffer(size, static_cast<std::size_t>(size_len)),
                                                    asio::buffer(pending), asio::buffer("\r\n", 2)};
      stream.expires_after(write_timeout_);
      auto [ec, n] = co_await asio::async_write(stream, chunk, kNoThrow);
      if (ec) co_return;
      pending.clear();
      stream.expires_never();
      continue;  // more may have come while writing
    }
    if (ended || watch->gone) break;
    wake->expires_after(kKeepAliveComment);
    auto [ec] = co_await wake->async_wait(kNoThrow);
    if (!ec) pending = ": keep-alive\n\n";
  }
  if (watch->gone) co_return;
  // Dropped for falling behind, or closing: end the stream; the page reconnects.
  static constexpr std::string_view kLast = "0\r\n\r\n";
  stream.expires_after(write_timeout_);
  co_await asio::async_write(stream, asio::buffer(kLast), kNoThrow);
}

}  // namespace brishka::shell::bridge
