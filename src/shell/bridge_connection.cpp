/*
 * Keeps the count of open connections under one mutex, while the sockets are closed by work posted
 * to their strands. An entry comes in through Admit, alternates between StartRequest and
 * AwaitRequest, and goes with Remove; one closed to make room stays listed until then.
 */
#include "shell/bridge_connection.h"

#include <boost/asio/post.hpp>

namespace brishka::shell::bridge {

Connection::Connection(boost::asio::ip::tcp::socket socket) : stream(std::move(socket)) {
  // With an error code, a peer that has already gone leaves client empty instead of throwing.
  boost::beast::error_code ignored;
  auto peer = stream.socket().remote_endpoint(ignored);
  client = ignored ? std::string() : peer.address().to_string();
}

void CloseOnItsStrand(const std::shared_ptr<Connection>& c) {
  boost::asio::post(c->stream.get_executor(), [c] { c->stream.close(); });
}

std::optional<ConnectionSet::Slot> ConnectionSet::Admit(std::shared_ptr<Connection> c) {
  core::MutexLock lock(mu_);
  if (closed_ || !MakeRoom()) return std::nullopt;
  entries_.push_back(Entry{std::move(c)});
  ++open_;
  return std::prev(entries_.end());
}

bool ConnectionSet::MakeRoom() {
  if (open_ < cap_) return true;
  // The first pass takes unauthenticated entries, the second authenticated ones.
  for (bool anonymous : {true, false})
    for (auto& e : entries_)
      if (!e.closing && e.waiting && e.authenticated != anonymous) {
        e.closing = true;
        --open_;
        CloseOnItsStrand(e.connection);
        return true;
      }
  return false;
}

bool ConnectionSet::StartRequest(Slot slot) {
  core::MutexLock lock(mu_);
  slot->waiting = false;
  return !slot->closing;
}

void ConnectionSet::AwaitRequest(Slot slot) {
  core::MutexLock lock(mu_);
  slot->waiting = true;
}

void ConnectionSet::SetAuthenticated(Slot slot) {
  core::MutexLock lock(mu_);
  slot->authenticated = true;
}

void ConnectionSet::Remove(Slot slot) {
  core::MutexLock lock(mu_);
  // MakeRoom already gave up a closing entry's place; subtracting again would let connections in
  // past the cap.
  if (!slot->closing) --open_;
  entries_.erase(slot);
}

void ConnectionSet::CloseAll() {
  core::MutexLock lock(mu_);
  closed_ = true;
  for (auto& e : entries_) CloseOnItsStrand(e.connection);
}

std::size_t ConnectionSet::open() const {
  core::MutexLock lock(mu_);
  return open_;
}

}  // namespace brishka::shell::bridge
