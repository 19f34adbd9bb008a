// The bridge against clients that do not play along, over real sockets on 127.0.0.1:
// trickled request heads, many event streams, oversized chunked bodies, ambiguous
// framing, connection floods and clients that stop reading.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "shell/bridge.h"
#include "support/raw_client.h"

namespace brishka::shell {
namespace {

using namespace std::chrono_literals;
using brishka::testing::RawClient;
using Clock = std::chrono::steady_clock;
constexpr const char* kToken = "limits-token";

std::string Hex(std::size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class BridgeLimitsTest : public ::testing::Test {
 protected:
  void StartBridge(BridgeOptions options = {}) {
    registry_.Add("GetVersion", [] { return std::string("1.2.3"); });
    registry_.Add("Echo", [](const std::string& s) { return s; });
    options.token = kToken;
    bridge_ = std::make_unique<Bridge>(options, registry_, bus_);
    bridge_->AddRoute("/files/", [](const HttpRequest& req, HttpResponse& res) {
      res.content_type = "text/plain";
      res.body = "0123456789abcdefghij";
      res.status = req.headers.contains("range") ? 206 : 200;
    });
    auto port = bridge_->Bind();
    ASSERT_TRUE(port);
    port_ = *port;
    bridge_->Start();
  }
  void TearDown() override {
    if (bridge_) bridge_->Stop();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Auth() const { return std::string("Authorization: Bearer ") + kToken + "\r\n"; }
  std::string Head(const std::string& request_line, const std::string& fields = "") const {
    return request_line + "\r\nHost: " + Host() + "\r\n" + Auth() + fields + "\r\n";
  }

  // A connection from `source` that has asked for the event stream.
  std::unique_ptr<RawClient> OpenStream(const std::string& source = "127.0.0.1") {
    auto client = std::make_unique<RawClient>(port_, source);
    EXPECT_TRUE(client->ok() && client->Send(Head("GET /api/events HTTP/1.1"))) << source;
    return client;
  }

  // GetVersion over one keep-alive connection, `n` times: the time of each answer.
  std::vector<double> TimeGetVersion(int n) {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(10, 0);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      auto res = c.Post("/api/call/GetVersion", {{"Authorization", std::string("Bearer ") + kToken}}, "[]",
                        "application/json");
      auto t1 = Clock::now();
      EXPECT_TRUE(res && res->status == 200 && res->body == R"({"result":"1.2.3"})") << "answer " << i;
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
  }

  void Report(const char* what, const std::vector<double>& ms) {
    std::printf("%s: GetVersion median %.2f ms, slowest %.2f ms (%zu calls)\n", what, ms[ms.size() / 2], ms.back(),
                ms.size());
    RecordProperty(std::string(what) + "_slowest_ms", std::to_string(ms.back()));
  }

  Registry registry_;
  EventBus bus_;
  std::unique_ptr<Bridge> bridge_;
  int port_ = 0;
};

TEST_F(BridgeLimitsTest, FramingThatCanBeReadTwoWaysIsRefusedAndClosed) {
  StartBridge();
  const std::string call = "POST /api/call/GetVersion HTTP/1.1";
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"well framed", Head(call, json + "Content-Length: 2\r\n") + "[]", "HTTP/1.1 200 OK"},
      {"two Host lines", Head("GET /api/call/x HTTP/1.1", "Host: evil.example\r\n"), "HTTP/1.1 400 Bad Request"},
      {"two different lengths", Head(call, json + "Content-Length: 2\r\nContent-Length: 200\r\n") + "[]",
       "HTTP/1.1 400 Bad Request"},
      {"a length list", Head(call, json + "Content-Length: 2, 200\r\n") + "[]", "HTTP/1.1 400 Bad Request"},
      {"a list of equal lengths", Head(call, json + "Content-Length: 2, 2\r\n") + "[]", "HTTP/1.1 400 Bad Request"},
      {"chunked, then a length", Head(call, json + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n") + "[]",
       "HTTP/1.1 400 Bad Request"},
      {"a length, then chunked", Head(call, json + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") + "[]",
       "HTTP/1.1 400 Bad Request"},
      {"another coding beside a length", Head(call, json + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n") + "[]",
       "HTTP/1.1 400 Bad Request"},
      {"chunked not last", Head(call, json + "Transfer-Encoding: chunked, gzip\r\n") + "2\r\n[]\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& tc : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.Send(tc.request)) << tc.what;
    std::string answer = client.Read("\r\n\r\n");
    EXPECT_EQ(StatusLine(answer), tc.status) << tc.what;
    EXPECT_NE(answer.find("Content-Security-Policy:"), std::string::npos) << tc.what;
    if (std::string_view(tc.status).ends_with("400 Bad Request")) {
      EXPECT_TRUE(client.ClosedWithin(5s)) << tc.what;
    }
  }
}

TEST_F(BridgeLimitsTest, BodiesMeetTheLimitInEveryFraming) {
  StartBridge({.max_body_bytes = 1024 * 1024});
  auto chunked = [](std::size_t total) {
    std::string body = "2\r\n[\"\r\n";
    std::string piece(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < total; sent += piece.size())
      body += Hex(piece.size()) + "\r\n" + piece + "\r\n";
    return body + "2\r\n\"]\r\n0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string framing, body;
    const char* status;
  };
  const Case cases[] = {
      {"small chunked", "Transfer-Encoding: chunked\r\n", "3\r\n[\"x\r\n2\r\n\"]\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"chunked over the limit", "Transfer-Encoding: chunked\r\n", chunked(2 * 1024 * 1024),
       "HTTP/1.1 413 Payload Too Large"},
      {"announced length over the limit", "Content-Length: 2000000\r\n", std::string(2000000, ' '),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& tc : cases) {
    RawClient client(port_);
    std::jthread sender([&] { client.Send(Head("POST /api/call/Echo HTTP/1.1",
                                               "Content-Type: application/json\r\n" + tc.framing) + tc.body); });
    std::string answer = client.Read("\r\n\r\n");
    EXPECT_EQ(StatusLine(answer), tc.status) << tc.what;
  }
}

// 100 MiB of chunked body against the default 64 MiB limit: refused before more than
// the limit is kept.
TEST_F(BridgeLimitsTest, AHundredMebibyteChunkedBodyIsRefused) {
#if defined(__SANITIZE_THREAD__)
  // Instrumented, reading 100 MiB outlasts the body deadline on a busy machine; the
  // plain build of this test covers the refusal.
  GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  StartBridge();
  testing::ResetPeakMemory();
  long before = testing::MemoryKb("VmHWM");
  RawClient client(port_);
  std::jthread sender([&] {
    client.Send(Head("POST /api/call/Echo HTTP/1.1", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"));
    std::string piece = Hex(1024 * 1024) + "\r\n" + std::string(1024 * 1024, 'x') + "\r\n";
    for (int i = 0; i < 100 && client.Send(piece); ++i) {
    }
  });
  std::string answer = client.Read("\r\n\r\n", 30s);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(client.ClosedWithin(10s));
  sender.join();
  std::printf("100 MiB chunked body: peak resident size grew by %.1f MB\n", (testing::MemoryKb("VmHWM") - before) / 1000.0);
}

TEST_F(BridgeLimitsTest, TricklingHeadsDoNotHoldUpThePage) {
  StartBridge();
  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (int i = 0; i < 100; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(tricklers.back()->ok());
  }
  const std::string head = Head("GET /api/events HTTP/1.1");
  std::atomic<bool> stop = false;
  std::jthread trickle([&] {
    for (std::size_t at = 0; at < head.size() && !stop; ++at) {
      for (auto& t : tricklers) t->Send(head.substr(at, 1));
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);  // a byte a second
    }
  });
  std::this_thread::sleep_for(1500ms);
  Report("100 trickling heads", TimeGetVersion(20));
  stop = true;
}

TEST_F(BridgeLimitsTest, TheDeadlineCoversTheWholeHeadNotEachByte) {
  StartBridge({.head_timeout = 500ms});
  RawClient client(port_);
  const std::string head = Head("GET /api/call/x HTTP/1.1");
  bool closed = false;
  auto t0 = Clock::now();
  // A byte every 100 ms would pass any per-read timeout longer than that.
  for (std::size_t at = 0; at < head.size() && !closed; ++at) {
    client.Send(head.substr(at, 1));
    closed = client.ClosedWithin(100ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(client.received(), "");
}

TEST_F(BridgeLimitsTest, TwoHundredEventStreamsDoNotHoldUpThePage) {
  StartBridge();
  std::vector<std::unique_ptr<RawClient>> streams;
  // Ten client addresses, twenty streams each (a client may open 32).
  for (int i = 0; i < 200; ++i) streams.push_back(OpenStream("127.0.0." + std::to_string(2 + i % 10)));
  for (auto& s : streams) ASSERT_NE(s->Read(": connected\n\n").find(": connected"), std::string::npos);
  EXPECT_EQ(bus_.SubscriberCount(), 200u);
  Report("200 open event streams", TimeGetVersion(20));
  bus_.Emit("ping", {{"n", 1}});
  for (auto& s : streams) EXPECT_NE(s->Read("event: ping").find("event: ping\ndata: {\"n\":1}\n\n"), std::string::npos);
}

TEST_F(BridgeLimitsTest, EventStreamsPerClientAreCapped) {
  StartBridge({.max_streams_per_client = 3});
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(OpenStream());
    ASSERT_EQ(StatusLine(streams.back()->Read(": connected")), "HTTP/1.1 200 OK");
  }
  std::string refused = OpenStream()->Read("too many");
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(refused.find(R"({"error":"too many event streams)"), std::string::npos) << refused;

  // Another client has streams of its own.
  EXPECT_EQ(StatusLine(OpenStream("127.0.0.9")->Read(": connected")), "HTTP/1.1 200 OK");

  streams.pop_back();  // a tab closes: its place is free again
  std::string again;
  for (int i = 0; i < 50 && !again.starts_with("HTTP/1.1 200"); ++i) {
    again = OpenStream()->Read("\r\n\r\n");
    if (!again.starts_with("HTTP/1.1 200")) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(StatusLine(again), "HTTP/1.1 200 OK");
}

TEST_F(BridgeLimitsTest, AnonymousFloodMakesRoomForThePage) {
  StartBridge({.max_connections = 16});
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 16; ++i) {
    flood.push_back(std::make_unique<RawClient>(port_));
    flood.back()->Send("GET / HTTP/1.1\r\n");  // and nothing more
  }
  std::this_thread::sleep_for(100ms);  // all sixteen accepted
  // Over the cap, the page's connection is served: the oldest anonymous one made room.
  Report("16 anonymous connections at a cap of 16", TimeGetVersion(3));
  EXPECT_TRUE(flood.front()->ClosedWithin(2s));
  EXPECT_FALSE(flood.back()->ClosedWithin(100ms));
}

TEST_F(BridgeLimitsTest, AStreamThatStopsReadingIsDropped) {
  StartBridge({.write_timeout = 500ms});
  auto reader = OpenStream();
  ASSERT_NE(reader->Read(": connected").find(": connected"), std::string::npos);
  // The client reads nothing more; far more than the socket buffers hold is sent.
  const std::string payload(1000, 'x');
  for (int i = 0; i < 40000 && bus_.SubscriberCount() > 0; ++i) bus_.Emit("tick", payload);
  EXPECT_EQ(bus_.SubscriberCount(), 0u);
  EXPECT_TRUE(reader->ClosedWithin(10s));
}

TEST_F(BridgeLimitsTest, RangesOfARouteAnswer) {
  StartBridge();
  struct Case {
    const char* range;
    const char* status;
    const char* content_range;  // nullptr: none
    const char* body;
  };
  const Case cases[] = {
      {"bytes=2-5", "HTTP/1.1 206 Partial Content", "bytes 2-5/20", "2345"},
      {"bytes=15-", "HTTP/1.1 206 Partial Content", "bytes 15-19/20", "fghij"},
      {"bytes=-3", "HTTP/1.1 206 Partial Content", "bytes 17-19/20", "hij"},
      {"bytes=18-100", "HTTP/1.1 206 Partial Content", "bytes 18-19/20", "ij"},
      {"bytes=20-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */20", ""},
      {"bytes=0-1,4-5", "HTTP/1.1 200 OK", nullptr, "0123456789abcdefghij"},
      {"lines=1-2", "HTTP/1.1 200 OK", nullptr, "0123456789abcdefghij"},
  };
  for (const auto& tc : cases) {
    RawClient client(port_);
    client.Send(Head("GET /files/a.txt HTTP/1.1", std::string("Range: ") + tc.range + "\r\nConnection: close\r\n"));
    ASSERT_TRUE(client.ClosedWithin(5s)) << tc.range;
    const std::string& answer = client.received();
    EXPECT_EQ(StatusLine(answer), tc.status) << tc.range;
    if (tc.content_range) {
      EXPECT_NE(answer.find(std::string("Content-Range: ") + tc.content_range + "\r\n"), std::string::npos) << tc.range;
    } else {
      EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << tc.range;
    }
    EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + tc.body)) << tc.range << ": " << answer;
  }
}

}  // namespace
}  // namespace brishka::shell
