// Connections: one accepted socket, and the set of open ones with its cap.
//
// A connection belongs to its strand: its stream is read, written and closed only
// there, which is also where the coroutine serving it runs. Workers never touch it;
// they hand their answer back to the strand.
//
// The set is shared by every strand. At the cap, admitting one more connection closes
// the oldest one that has not authenticated and waits for a request head, then the
// oldest authenticated one idling between requests, so a flood of anonymous
// connections never keeps out the page; when every connection is busy the new one is
// refused. A connection closed to make room is closed on its own strand, and learns of
// it when its next request head arrives (StartRequest) or its read fails.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "core/mutex.h"

namespace brishka::shell::bridge {

struct Connection {
  // `socket` must run on a strand of its own.
  explicit Connection(boost::asio::ip::tcp::socket socket);

  boost::beast::tcp_stream stream;
  std::string client;  // the peer's address: event streams are counted by it
};

class ConnectionSet {
 private:
  struct Entry {
    std::shared_ptr<Connection> connection;
    bool authenticated = false;  // a request on it has shown the token
    bool waiting = true;         // between requests, waiting for a head
    bool closing = false;        // closed to make room; its coroutine is winding down
  };

 public:
  // A connection's place in the set, from Admit until Remove.
  using Slot = std::list<Entry>::iterator;

  explicit ConnectionSet(std::size_t cap) : cap_(cap) {}

  // Takes `c` in, making room at the cap. nullopt when every connection is busy or the
  // set has been closed: the caller drops the connection.
  std::optional<Slot> Admit(std::shared_ptr<Connection> c) EXCLUDES(mu_);
  // The connection has read a request head: false when it was closed to make room
  // meanwhile, and must end.
  bool StartRequest(Slot slot) EXCLUDES(mu_);
  // The connection waits for the next request head.
  void AwaitRequest(Slot slot) EXCLUDES(mu_);
  void SetAuthenticated(Slot slot) EXCLUDES(mu_);
  // Called by the connection's coroutine as it ends.
  void Remove(Slot slot) EXCLUDES(mu_);
  // Closes every connection and admits no more.
  void CloseAll() EXCLUDES(mu_);

  std::size_t open() const EXCLUDES(mu_);

 private:
  bool MakeRoom() REQUIRES(mu_);

  const std::size_t cap_;
  mutable core::Mutex mu_;
  std::list<Entry> entries_ GUARDED_BY(mu_);  // oldest first
  std::size_t open_ GUARDED_BY(mu_) = 0;      // entries not closing
  bool closed_ GUARDED_BY(mu_) = false;
};

// Closes `c`'s stream on its strand; callable from any thread.
void CloseOnItsStrand(const std::shared_ptr<Connection>& c);

}  // namespace brishka::shell::bridge
