// Event streams: GET /api/events as Server-Sent Events from the EventBus.
//
// A stream costs no thread: it waits on a timer that the bus's wake callback cancels
// (through the connection's strand) when events arrive. The first piece goes out at
// once ("retry: 1000" and a ": connected" comment) so the page knows it is connected; a
// comment every 15 s keeps the stream alive. The stream ends when the client closes
// its end or sends anything, when the bus drops it for falling behind or closes (a last
// chunk tells the page to reconnect), or when a piece cannot be written within the
// write deadline. Each client address may hold `max_per_client` streams; beyond that
// the request answers 429 and the connection carries on.
//
// Serve runs on the connection's strand; the counts are shared by every strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <map>
#include <string>

#include "core/mutex.h"
#include "shell/event_bus.h"

namespace brishka::shell::bridge {

class EventStreams {
 public:
  EventStreams(EventBus& bus, std::size_t max_per_client, std::chrono::milliseconds write_timeout);

  // Serves the stream on `stream` for the client at address `client`. True when the
  // connection may carry on (the stream was refused); false when it has ended.
  boost::asio::awaitable<bool> Serve(boost::beast::tcp_stream& stream, const std::string& client, bool keep_alive);

 private:
  bool Open(const std::string& client) EXCLUDES(mu_);
  void Close(const std::string& client) EXCLUDES(mu_);
  boost::asio::awaitable<void> Pump(boost::beast::tcp_stream& stream, const std::shared_ptr<EventBus::Subscription>& sub);

  EventBus& bus_;
  const std::size_t max_per_client_;
  const std::chrono::milliseconds write_timeout_;
  core::Mutex mu_;
  std::map<std::string, std::size_t, std::less<>> open_ GUARDED_BY(mu_);  // open streams by client
};

}  // namespace brishka::shell::bridge
