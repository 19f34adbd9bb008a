/*
 * Judges a request from its head alone, in a fixed order: Host, then the token exchange, then the
 * credentials, then the extra rules for POST. The first check that fails gives the answer, so a
 * wrong Host is refused before any token is compared. The port is part of both the cookie name and
 * the Host values accepted on a loopback listener, so SetPort must have run before Check.
 */
#include "shell/bridge_session.h"

#include <nlohmann/json.hpp>

namespace brishka::shell::bridge {
namespace {


// The XOR of each pair is collected in diff, so the loop takes as many steps whether the first
// byte differs or the last. 'a' ^ 'b' is 3, and later equal bytes cannot clear it.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

std::string_view Field(const Request& req, http::field name) { return req[name]; }

std::string_view CookieValue(const Request& req, std::string_view name) {
  std::string_view cookies = Field(req, http::field::cookie);
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    std::size_t end = cookies.find(';', pos);
    if (end == std::string_view::npos) end = cookies.size();
    std::string_view part = cookies.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The '=' must follow at once, so looking for brishka_token_80 does not match
    // brishka_token_8080.
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

}  // namespace

SessionGate::SessionGate(std::string listen_host, std::string token)
    : listen_host_(std::move(listen_host)), token_(std::move(token)) {}

void SessionGate::SetPort(int port) { port_ = port; }

std::string SessionGate::CookieName() const { return "brishka_token_" + std::to_string(port_); }

bool SessionGate::HostAllowed(const Request& req) const {
  if (!IsLoopbackHost(listen_host_)) return true;
  std::string_view host = Field(req, http::field::host);
  std::string p = std::to_string(port_);
  return host == "127.0.0.1:" + p || host == "localhost:" + p || host == "[::1]:" + p;
}

std::optional<Response> SessionGate::Check(const Request& req, const Target& target, bool& authenticated) const {
  if (!HostAllowed(req)) return Plain(403, "forbidden host");
  if (req.method() == http::verb::get && target.path == "/" && target.params.contains("token")) {
    if (!ConstantTimeEqual(target.params.find("token")->second, token_)) return Plain(401, "invalid token");
    Response res{http::status::found, 11};
    res.set(http::field::set_cookie, CookieName() + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
    res.set(http::field::location, "/");
    return res;
  }
  std::string_view auth = Field(req, http::field::authorization);
  bool bearer = auth.starts_with("Bearer ") && ConstantTimeEqual(auth.substr(7), token_);
  // False when the bearer already matched, so a request with both counts as a bearer call and
  // skips the Origin check.
  bool cookie = !bearer && ConstantTimeEqual(CookieValue(req, CookieName()), token_);
  if (!bearer && !cookie) return Plain(401, "unauthorized: open the address with its token");
  // Set before the POST checks, so a 403 or 415 from them still counts as authenticated.
  authenticated = true;
  if (req.method() == http::verb::post) {
    // Bearer callers are programs, not pages: only a cookie call can be forged by one.
    if (cookie && Field(req, http::field::origin) != "http://" + std::string(Field(req, http::field::host)))
      return Json(403, {{"error", "forbidden origin"}});
    std::string_view type = Field(req, http::field::content_type);
    if (type != "application/json" && !type.starts_with("application/json;"))
      return Json(415, {{"error", "request body must be application/json"}});
  }
  return std::nullopt;
}

}  // namespace brishka::shell::bridge
