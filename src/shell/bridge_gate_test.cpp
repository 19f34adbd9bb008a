// What the bridge lets through, byte for byte over real sockets on 127.0.0.1: the Host
// header, the token in all the places it may and may not be, the cookie, the Origin,
// the body's type, and the headers every answer carries (and the ones none may carry).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "shell/bridge.h"
#include "support/raw_client.h"
#include "support/temp_home.h"

namespace brishka::shell {
namespace {

using namespace std::chrono_literals;
using brishka::testing::RawClient;
constexpr const char* kToken = "gate-token-0123456789abcdef";

// One answer as it came off the wire.
struct Answer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

Answer Parse(const std::string& raw) {
  Answer a;
  a.raw = raw;
  auto head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  a.body = raw.substr(head_end + 4);
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    auto end = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, end - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    a.headers.emplace(name, value);
    pos = end + 2;
  }
  return a;
}

class BridgeGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.Add("Echo", [this](const std::string& s) {
      ++calls_;
      return s;
    });
    std::filesystem::create_directories(home_.path() / "page");
    std::ofstream(home_.path() / "page" / "index.html") << "<!doctype html><title>Brishka</title>";
  }
  void TearDown() override {
    if (bridge_) bridge_->Stop();
  }

  void StartBridge(const std::string& host = "127.0.0.1") {
    BridgeOptions options{host, 0, kToken, (home_.path() / "page").string(), 1024};
    bridge_ = std::make_unique<Bridge>(options, registry_, bus_);
    bridge_->AddRoute("/images/", [](const HttpRequest& req, HttpResponse& res) {
      if (req.path == "/images/throws.png") throw std::runtime_error("broken route");
      res.content_type = "image/png";
      res.body = "\x89PNG\r\n\x1a\nfake";
      res.status = req.headers.contains("range") ? 206 : 200;
    });
    auto port = bridge_->Bind();
    ASSERT_TRUE(port);
    port_ = *port;
    bridge_->Start();
  }

  std::string P() const { return std::to_string(port_); }
  std::string Host() const { return "127.0.0.1:" + P(); }
  std::string Cookie() const { return "brishka_token_" + P() + "=" + kToken; }
  std::string Bearer() const { return std::string("Authorization: Bearer ") + kToken + "\r\n"; }

  // Sends `request` on a new connection and reads the answer to the connection's end.
  Answer Exchange(const std::string& request) {
    RawClient client(port_);
    EXPECT_TRUE(client.ok());
    client.Send(request);
    EXPECT_TRUE(client.ClosedWithin(10s)) << request;
    return Parse(client.received());
  }

  // A request with a Host line of our own, the given fields, and a JSON body for POST.
  std::string Request(const std::string& line, const std::string& fields,
                      const std::string& body = "") const {
    std::string out = line + " HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n" + fields;
    if (line.starts_with("POST")) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
  }
  std::string Call(const std::string& fields) const {
    return Request("POST /api/call/Echo", fields, R"(["x"])");
  }

  testing::TempHome home_;
  Registry registry_;
  EventBus bus_;
  std::unique_ptr<Bridge> bridge_;
  int port_ = 0;
  std::atomic<int> calls_ = 0;
};

// DNS rebinding: a foreign name that resolves to 127.0.0.1 reaches the socket, so only
// our own address and port may name the server. Forwarding headers name nothing.
TEST_F(BridgeGateTest, OnlyOurOwnAddressMayNameTheServer) {
  StartBridge();
  const std::string json = "Content-Type: application/json\r\n" + Bearer();
  struct Case {
    const char* what;
    std::string host_lines;  // the whole Host part of the head
    std::string extra;
    int status;
  };
  const Case cases[] = {
      {"our address", "Host: 127.0.0.1:" + P() + "\r\n", "", 200},
      {"localhost", "Host: localhost:" + P() + "\r\n", "", 200},
      {"IPv6 loopback", "Host: [::1]:" + P() + "\r\n", "", 200},
      {"foreign name, our port", "Host: evil.example:" + P() + "\r\n", "", 403},
      {"empty", "Host: \r\n", "", 403},
      {"missing", "", "", 403},
      {"wrong port", "Host: 127.0.0.1:" + std::to_string(port_ == 1 ? 2 : port_ - 1) + "\r\n", "", 403},
      {"no port", "Host: 127.0.0.1\r\n", "", 403},
      {"IPv6 loopback without port", "Host: [::1]\r\n", "", 403},
      {"our address as a prefix", "Host: 127.0.0.1:" + P() + ".evil.example\r\n", "", 403},
      {"user info", "Host: 127.0.0.1:" + P() + "@evil.example\r\n", "", 403},
      {"a trailing dot", "Host: localhost.:" + P() + "\r\n", "", 403},
      {"forwarded host does not vouch for a foreign one", "Host: evil.example:" + P() + "\r\n",
       "X-Forwarded-Host: 127.0.0.1:" + P() + "\r\nX-Forwarded-For: 127.0.0.1\r\n", 403},
      {"forwarded host is not taken over our own", "Host: 127.0.0.1:" + P() + "\r\n",
       "X-Forwarded-Host: evil.example\r\n", 200},
  };
  for (const auto& tc : cases) {
    std::string request = "POST /api/call/Echo HTTP/1.1\r\n" + tc.host_lines + "Connection: close\r\n" + json +
                          tc.extra + "Content-Length: 5\r\n\r\n[\"x\"]";
    Answer a = Exchange(request);
    EXPECT_EQ(a.status, tc.status) << tc.what << "\n" << a.raw;
  }
  EXPECT_EQ(calls_, 4);  // only the accepted ones reached the command
}

// Listening on the IPv6 loopback, the page's address is http://[::1]:<port>/.
TEST_F(BridgeGateTest, AnIPv6LoopbackListenerTakesItsOwnHostAndOrigin) {
  StartBridge("::1");
  EXPECT_EQ(bridge_->BaseUrl(), "http://[::1]:" + P() + "/");
  httplib::Client c("::1", port_);
  const std::string own = "[::1]:" + P();
  auto ok = c.Post("/api/call/Echo", {{"Host", own}, {"Cookie", Cookie()}, {"Origin", "http://" + own}}, R"(["x"])",
                   "application/json");
  ASSERT_TRUE(ok) << "is the IPv6 loopback up?";
  EXPECT_EQ(ok->status, 200);
  auto foreign = c.Post("/api/call/Echo",
                        {{"Host", "evil.example:" + P()}, {"Cookie", Cookie()}, {"Origin", "http://evil.example"}},
                        R"(["x"])", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

// The token works in exactly two places: the Authorization header, and once in the
// query of the page's address, which trades it for the cookie.
TEST_F(BridgeGateTest, TheTokenOpensOnlyTheDoorsItIsMeantFor) {
  StartBridge();
  const std::string t = kToken;
  const std::string json = "Content-Type: application/json\r\n";
  const std::string short_token = t.substr(0, t.size() - 1), long_token = t + "0";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"no token", Call(json), 401},
      {"wrong token", Call(json + "Authorization: Bearer wrong-token-0123456789abcd\r\n"), 401},
      {"one character short", Call(json + "Authorization: Bearer " + short_token + "\r\n"), 401},
      {"one character long", Call(json + "Authorization: Bearer " + long_token + "\r\n"), 401},
      {"empty bearer", Call(json + "Authorization: Bearer \r\n"), 401},
      {"another scheme", Call(json + "Authorization: Basic " + t + "\r\n"), 401},
      {"bare token", Call(json + "Authorization: " + t + "\r\n"), 401},
      {"token in the query of a command", Request("POST /api/call/Echo?token=" + t, json, R"(["x"])"), 401},
      {"token in the query of the events", Request("GET /api/events?token=" + t, ""), 401},
      {"token in the query of a file", Request("GET /images/a.png?token=" + t, ""), 401},
      {"token in the query of another page", Request("GET /index.html?token=" + t, ""), 401},
      {"token in a POST to the page", Request("POST /?token=" + t, json, "[]"), 401},
      {"token in a custom header", Call(json + "X-Token: " + t + "\r\n"), 401},
      {"wrong token in the query", Request("GET /?token=" + short_token, ""), 401},
      {"empty token in the query", Request("GET /?token=", ""), 401},
      {"cookie of another port", Call(json + "Cookie: brishka_token_" + std::to_string(port_ + 1) + "=" + t + "\r\n"),
       401},
      {"cookie with a longer name", Call(json + "Cookie: brishka_token_" + P() + "0=" + t + "\r\n"), 401},
      {"cookie with a prefixed name", Call(json + "Cookie: xbrishka_token_" + P() + "=" + t + "\r\n"), 401},
      {"cookie with a longer value", Call(json + "Cookie: brishka_token_" + P() + "=" + long_token + "\r\n"), 401},
      {"bearer", Call(json + Bearer()), 200},
      {"the token in the query of the page", Request("GET /?token=" + t, ""), 302},
  };
  for (const auto& tc : cases) {
    Answer a = Exchange(tc.request);
    EXPECT_EQ(a.status, tc.status) << tc.what << "\n" << a.raw;
    if (tc.status == 401) {
      EXPECT_EQ(a.raw.find(t.substr(0, 12)), std::string::npos) << tc.what;
    }
  }
  EXPECT_EQ(calls_, 1);
}

TEST_F(BridgeGateTest, TheCookieIsBoundToThePortAndTheRedirectCarriesNoToken) {
  StartBridge();
  const std::string t = kToken;
  for (const std::string& query : {"token=" + t, "token=" + t + "&next=/x", "x=1&token=" + t}) {
    Answer a = Exchange(Request("GET /?" + query, ""));
    ASSERT_EQ(a.status, 302) << query << "\n" << a.raw;
    EXPECT_EQ(a.Header("location"), "/") << query;
    EXPECT_EQ(a.headers.count("set-cookie"), 1u);
    std::string cookie = a.Header("set-cookie");
    EXPECT_TRUE(cookie.starts_with(Cookie() + ";")) << cookie;
    // Attributes, without regard to order or spacing.
    std::string attrs = cookie.substr(Cookie().size());
    for (const char* want : {"HttpOnly", "SameSite=Strict", "Path=/"})
      EXPECT_NE(attrs.find(want), std::string::npos) << want << " in " << cookie;
    for (const char* never : {"Domain", "SameSite=None", "SameSite=Lax"})
      EXPECT_EQ(attrs.find(never), std::string::npos) << never << " in " << cookie;
    // Nothing but the cookie itself carries the token back.
    EXPECT_EQ(a.raw.find(t), a.raw.find(Cookie()) + Cookie().find(t)) << a.raw;
    EXPECT_EQ(a.raw.rfind(t), a.raw.find(t)) << a.raw;
    EXPECT_EQ(a.Header("referrer-policy"), "no-referrer");
  }
  // The cookie then opens the page, which neither needs nor keeps the token.
  Answer page = Exchange(Request("GET /", "Cookie: other=1; " + Cookie() + "; last=2\r\n"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.raw.find(t), std::string::npos);
}

// A cookie comes with every request the browser makes, also from other pages: a POST
// that leans on it must come from our own origin, exactly.
TEST_F(BridgeGateTest, ACookieCallMustComeFromOurOwnOrigin) {
  StartBridge();
  const std::string fields = "Content-Type: application/json\r\nCookie: " + Cookie() + "\r\n";
  struct Case {
    const char* what;
    std::string origin;  // empty: no Origin line
    int status;
  };
  const Case cases[] = {
      {"our own", "http://" + Host(), 200},
      {"absent", "", 403},
      {"null", "null", 403},
      {"foreign", "http://evil.example", 403},
      {"foreign with our port", "http://evil.example:" + P(), 403},
      {"another port", "http://127.0.0.1:" + std::to_string(port_ + 1), 403},
      {"another scheme", "https://" + Host(), 403},
      {"localhost while the host is 127.0.0.1", "http://localhost:" + P(), 403},
      {"a trailing slash", "http://" + Host() + "/", 403},
      {"our own as a prefix", "http://" + Host() + ".evil.example", 403},
      {"empty", " ", 403},
  };
  for (const auto& tc : cases) {
    std::string origin = tc.origin.empty() ? "" : "Origin: " + tc.origin + "\r\n";
    Answer a = Exchange(Call(fields + origin));
    EXPECT_EQ(a.status, tc.status) << tc.what << "\n" << a.raw;
  }
  EXPECT_EQ(calls_, 1);
}

// A page of another origin can POST a form or text without asking first; only JSON
// needs a preflight (which fails without CORS). So a command body must be JSON.
TEST_F(BridgeGateTest, CommandsTakeOnlyJsonBodies) {
  StartBridge();
  const std::string cookie = "Cookie: " + Cookie() + "\r\nOrigin: http://" + Host() + "\r\n";
  struct Case {
    std::string type;  // empty: no Content-Type line
    int status;
  };
  const Case cases[] = {
      {"text/plain", 415},
      {"text/plain; charset=utf-8", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=----x", 415},
      {"", 415},
      {"application/jsonp", 415},
      {"application/json-patch+json", 415},
      {"text/json", 415},
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
  };
  for (const auto& tc : cases) {
    std::string type = tc.type.empty() ? "" : "Content-Type: " + tc.type + "\r\n";
    for (const std::string& auth : {Bearer(), cookie}) {
      Answer a = Exchange(Call(type + auth));
      EXPECT_EQ(a.status, tc.status) << tc.type << " with " << auth;
      if (tc.status == 415) {
        EXPECT_EQ(a.Header("content-type"), "application/json") << tc.type;
      }
    }
  }
  EXPECT_EQ(calls_, 4);
}

// Every answer, whatever it is, carries the page's protections and no CORS header: a
// preflight is refused like any other request, so no other origin may read anything.
TEST_F(BridgeGateTest, EveryAnswerCarriesTheSecurityHeadersAndNoCorsHeader) {
  StartBridge();
  const std::string json = "Content-Type: application/json\r\n";
  const std::string evil = "Origin: http://evil.example\r\n";
  const std::string preflight = evil + "Access-Control-Request-Method: POST\r\n"
                                       "Access-Control-Request-Headers: content-type, authorization\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"the page", Request("GET /", Bearer() + evil), 200},
      {"the page, HEAD", Request("HEAD /", Bearer()), 200},
      {"the token exchange", Request("GET /?token=" + std::string(kToken), evil), 302},
      {"a command", Call(json + Bearer() + evil), 200},
      {"an image", Request("GET /images/a.png", Bearer() + evil), 200},
      {"a range of an image", Request("GET /images/a.png", Bearer() + "Range: bytes=0-3\r\n"), 206},
      {"a range past the end", Request("GET /images/a.png", Bearer() + "Range: bytes=100-\r\n"), 416},
      {"a failing route", Request("GET /images/throws.png", Bearer()), 500},
      {"a missing file", Request("GET /nothing.js", Bearer()), 404},
      {"an unknown command", Request("POST /api/call/Nope", json + Bearer(), "[]"), 404},
      {"no token", Request("GET /", evil), 401},
      {"preflight without token", Request("OPTIONS /api/call/Echo", preflight), 401},
      {"preflight with token", Request("OPTIONS /api/call/Echo", Bearer() + preflight), 405},
      {"a foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n" + Bearer() + "\r\n", 403},
      {"a foreign origin", Call(json + "Cookie: " + Cookie() + "\r\n" + evil), 403},
      {"not JSON", Call("Content-Type: text/plain\r\n" + Bearer()), 415},
      {"too large", Request("POST /api/call/Echo", json + Bearer(), "[\"" + std::string(2000, 'x') + "\"]"), 413},
      {"a method we do not serve", Request("DELETE /", Bearer()), 405},
      {"a malformed head", "GET / HTTP/1.1\r\nHost " + Host() + "\r\n\r\n", 400},
      {"a target that is no path", "GET http://evil.example/ HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n", 400},
      {"a head too large", Request("GET /", "X-Big: " + std::string(70 * 1024, 'b') + "\r\n"), 431},
  };
  for (const auto& tc : cases) {
    Answer a = Exchange(tc.request);
    ASSERT_EQ(a.status, tc.status) << tc.what << "\n" << a.raw.substr(0, 400);
    EXPECT_EQ(a.Header("content-security-policy"),
              "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'")
        << tc.what;
    EXPECT_EQ(a.Header("x-content-type-options"), "nosniff") << tc.what;
    EXPECT_EQ(a.Header("cross-origin-resource-policy"), "same-origin") << tc.what;
    EXPECT_EQ(a.Header("referrer-policy"), "no-referrer") << tc.what;
    for (const auto& [name, value] : a.headers)
      EXPECT_FALSE(name.starts_with("access-control-")) << tc.what << ": " << name << ": " << value;
  }

  // The event stream's head too.
  RawClient stream(port_);
  stream.Send(Request("GET /api/events", Bearer() + evil));
  Answer events = Parse(stream.Read(": connected"));
  EXPECT_EQ(events.status, 200);
  EXPECT_FALSE(events.Header("content-security-policy").empty());
  for (const auto& [name, value] : events.headers) EXPECT_FALSE(name.starts_with("access-control-")) << name;
}

// One connection that stops in the middle of its body, another in its head, and 200
// connected clients that send nothing: the page's calls are answered all the while.
TEST_F(BridgeGateTest, HalfSentRequestsAndIdleConnectionsDoNotHoldUpOthers) {
  StartBridge();
  RawClient half_body(port_), half_head(port_);
  half_body.Send("POST /api/call/Echo HTTP/1.1\r\nHost: " + Host() + "\r\n" + Bearer() +
                 "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n[\"abc");
  half_head.Send("GET / HTTP/1.1\r\nHost: " + Host() + "\r\nAuthor");
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  for (int i = 0; i < 5; ++i) {
    Answer a = Exchange(Call("Content-Type: application/json\r\n" + Bearer()));
    EXPECT_EQ(a.status, 200) << i;
    EXPECT_EQ(a.body, R"({"result":"x"})");
  }
  // Still up: every idle connection is still open, and still served when it asks.
  for (auto* c : {idle.front().get(), idle.back().get()}) {
    EXPECT_FALSE(c->ClosedWithin(10ms));
    c->Send(Call("Content-Type: application/json\r\n" + Bearer()));
    EXPECT_TRUE(c->ClosedWithin(10s));
    EXPECT_EQ(Parse(c->received()).status, 200);
  }
  EXPECT_EQ(calls_, 7);
}

}  // namespace
}  // namespace brishka::shell
