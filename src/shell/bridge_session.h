// Sessions: who may use the bridge, decided on a request head alone, before any body
// is read.
//
//   - On a loopback listener the Host header must be 127.0.0.1:<port>, localhost:<port>
//     or [::1]:<port> (else 403): a foreign name that resolves to us is DNS rebinding.
//     Forwarding headers are never read.
//   - GET /?token=T trades the token (compared in constant time) for the cookie
//     brishka_token_<port> (HttpOnly, SameSite=Strict, Path=/) and redirects to "/", so
//     the token leaves the address bar. A wrong token answers 401.
//   - Every other request needs that cookie or "Authorization: Bearer T" (else 401);
//     the token is accepted nowhere else.
//   - A POST that leans on the cookie must carry our own Origin exactly (else 403: a
//     page of another origin can make the browser send our cookie), and every POST body
//     must be application/json (else 415: only JSON needs a preflight, which fails
//     without CORS).
//
// Immutable once the port is known; Check is safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "shell/bridge_answer.h"
#include "shell/bridge_request.h"

namespace brishka::shell::bridge {

class SessionGate {
 public:
  // `listen_host` as the bridge binds it; `token` is the session's secret.
  SessionGate(std::string listen_host, std::string token);

  // Called once, when the listening socket has its port (before the first request).
  void SetPort(int port);

  // The answer when the request goes no further (the token exchange's redirect
  // included), else nullopt. `authenticated` becomes true when the request showed the
  // token, whether or not it then goes further.
  std::optional<Response> Check(const Request& req, const Target& target, bool& authenticated) const;

 private:
  bool HostAllowed(const Request& req) const;
  std::string CookieName() const;

  std::string listen_host_;
  std::string token_;
  int port_ = 0;
};

}  // namespace brishka::shell::bridge
