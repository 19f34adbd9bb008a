// The bridge over real HTTP on 127.0.0.1: authentication, the origin and host checks,
// command calls, events and the page's files.
#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "apperrors/app_error.h"
#include "support/temp_home.h"

namespace brishka::shell {
namespace {

constexpr const char* kToken = "test-token-0123456789";

// Each test gets a fresh bridge with its own temporary folder and port. bridge_ is declared after
// registry_ and bus_, which it is built from, so it is destroyed before them.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.Add("Echo", [](const std::string& s) { return s; });
    registry_.Add("Fail", []() -> Result<> {
      return Fail(apperrors::New(apperrors::ErrorCode::kValidation, "Image analysis is disabled."));
    });
    std::filesystem::create_directories(home_.path() / "page" / "assets");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the bridge starts. secret.txt sits beside the page folder, as bait for the paths that try to
    // climb out of it.
    std::ofstream(home_.path() / "page" / "index.html") << "<!doctype html><title>Brishka</title>";
    std::ofstream(home_.path() / "page" / "assets" / "app.js") << "console.log(1)";
    std::ofstream(home_.path() / "secret.txt") << "outside";
    bridge_ = std::make_unique<Bridge>(
        BridgeOptions{"127.0.0.1", 0, kToken, (home_.path() / "page").string(), 1024 * 1024},
        registry_, bus_);
    bridge_->AddRoute("/images/", [](const HttpRequest& req, HttpResponse& res) {
      res.content_type = "text/plain";
      res.body = "image " + req.path + " w=" + (req.params.count("w") ? req.params.find("w")->second : "");
    });
    // Port 0 leaves the choice to the system, so the real number is known only after Bind. If the
    // assertion fails, gtest skips the test body but still runs TearDown.
    auto port = bridge_->Bind();
    ASSERT_TRUE(port);
    port_ = *port;
    bridge_->Start();
  }
  void TearDown() override { bridge_->Stop(); }

  httplib::Client Client() { return httplib::Client("127.0.0.1", port_); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  httplib::Headers Bearer() const { return {{"Authorization", std::string("Bearer ") + kToken}}; }
  std::string Cookie() const { return "brishka_token_" + std::to_string(port_) + "=" + kToken; }

  testing::TempHome home_;
  Registry registry_;
  EventBus bus_;
  std::unique_ptr<Bridge> bridge_;
  int port_ = 0;
};

TEST_F(BridgeTest, TokenExchangeSetsAStrictCookieAndRedirects) {
  auto c = Client();
  auto bad = c.Get("/?token=wrong");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);

  auto res = c.Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  std::string cookie = res->get_header_value("Set-Cookie");
  // The added ';' makes sure the value ends right after the token.
  EXPECT_TRUE(cookie.starts_with(Cookie() + ";")) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  // The client keeps no cookies between calls, so the one just issued is sent by hand.
  auto page = c.Get("/", {{"Cookie", Cookie()}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));
}

TEST_F(BridgeTest, GateRefusesWhatIsNotOurs) {
  auto c = Client();
  std::string own_origin = "http://" + Host();
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    std::string content_type;
    int status;
  };
  // Each refused row fails one step of SessionGate::Check and passes those before it. The foreign
  // host row carries the right token, so its 403 can only come from the host check; the form row
  // has the cookie and our own origin, so it gets as far as the content type. The last two rows
  // are valid and show that the gate does not simply refuse everything.
  const Case cases[] = {
      {"no credentials", "POST", "/api/call/Echo", {}, "application/json", 401},
      {"no credentials on a file", "GET", "/assets/app.js", {}, "", 401},
      {"wrong bearer", "POST", "/api/call/Echo", {{"Authorization", "Bearer nope"}}, "application/json", 401},
      {"foreign host", "POST", "/api/call/Echo",
       {{"Authorization", std::string("Bearer ") + kToken}, {"Host", "evil.example:" + std::to_string(port_)}},
       "application/json", 403},
      {"cookie without origin", "POST", "/api/call/Echo", {{"Cookie", Cookie()}}, "application/json", 403},
      {"cookie, null origin", "POST", "/api/call/Echo", {{"Cookie", Cookie()}, {"Origin", "null"}},
       "application/json", 403},
      {"cookie, foreign origin", "POST", "/api/call/Echo",
       {{"Cookie", Cookie()}, {"Origin", "http://evil.example"}}, "application/json", 403},
      {"form body", "POST", "/api/call/Echo", {{"Cookie", Cookie()}, {"Origin", own_origin}},
       "text/plain", 415},
      {"cookie, own origin", "POST", "/api/call/Echo", {{"Cookie", Cookie()}, {"Origin", own_origin}},
       "application/json", 200},
      {"localhost host", "POST", "/api/call/Echo",
       {{"Authorization", std::string("Bearer ") + kToken}, {"Host", "localhost:" + std::to_string(port_)}},
       "application/json", 200},
  };
  for (const auto& tc : cases) {
    httplib::Result res = tc.method == "GET" ? c.Get(tc.path.c_str(), tc.headers)
                                             : c.Post(tc.path.c_str(), tc.headers, R"(["x"])", tc.content_type.c_str());
    ASSERT_TRUE(res) << tc.what;
    EXPECT_EQ(res->status, tc.status) << tc.what;
  }
}

TEST_F(BridgeTest, CommandsAnswerAsDocumented) {
  auto c = Client();
  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string answer;
  };
  // A command that fails still answers 200 and carries its error in the JSON. The 400 rows have
  // too few arguments, an argument of the wrong type and text that is not JSON. An empty answer
  // means that only the presence of an "error" field is checked. The last body is 2 * 1024 * 1024
  // + 4 = 2097156 bytes with its brackets and quotes.
  const Case cases[] = {
      {"/api/call/Echo", R"(["<b>hi</b>"])", 200, R"({"result":"\u003cb\u003ehi\u003c/b\u003e"})"},
      {"/api/call/Fail", "[]", 200, R"({"error":"[ERR_VALIDATION] Image analysis is disabled."})"},
      {"/api/call/Echo", "[]", 400, ""},
      {"/api/call/Echo", "[1]", 400, ""},
      {"/api/call/Echo", "{oops", 400, ""},
      {"/api/call/Nope", "[]", 404, R"({"error":"unknown command: Nope"})"},
      {"/api/call/Echo", R"([")" + std::string(2 * 1024 * 1024, 'x') + R"("])", 413, ""},
  };
  for (const auto& tc : cases) {
    auto res = c.Post(tc.path, Bearer(), tc.body, "application/json");
    ASSERT_TRUE(res) << tc.path;
    EXPECT_EQ(res->status, tc.status) << tc.body.substr(0, 40);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    if (!tc.answer.empty()) EXPECT_EQ(res->body, tc.answer);
    else EXPECT_TRUE(nlohmann::json::parse(res->body).contains("error")) << res->body;
  }
}

TEST_F(BridgeTest, FilesRoutesAndNoEscapeFromThePageFolder) {
  auto c = Client();
  auto js = c.Get("/assets/app.js", Bearer());
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  auto image = c.Get("/images/512x512/a.png?w=64", Bearer());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->body, "image /images/512x512/a.png w=64");

  // The first two climb out in plain text; the third has its dots percent-encoded and becomes
  // "/../secret.txt" in ParseTarget. They must end like the ordinary missing file, in a 404, and
  // must not show the text of secret.txt.
  for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/missing.js"}) {
    auto res = c.Get(path, Bearer());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body.find("outside"), std::string::npos) << path;
  }
}

// The application icon is the favicon; a page folder that brings its own icon keeps it.
TEST_F(BridgeTest, FaviconIsTheApplicationIconUnlessThePageHasOne) {
  auto c = Client();
  auto ico = c.Get("/favicon.ico", Bearer());
  ASSERT_TRUE(ico);
  EXPECT_EQ(ico->status, 200);
  EXPECT_EQ(ico->get_header_value("Content-Type"), "image/x-icon");
  // An icon directory: reserved 0, type 1, three images (16, 32 and 48 pixels).
  ASSERT_GE(ico->body.size(), 6u);
  // The explicit length is needed because the literal holds NUL bytes; without it the string would
  // stop at the first one and be empty. As little-endian 16-bit numbers the six bytes read 0, 1,
  // 3.
  EXPECT_EQ(ico->body.substr(0, 6), std::string("\0\0\1\0\3\0", 6));

  auto svg = c.Get("/favicon.svg", Bearer());
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->status, 200);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(svg->body.find("<svg"), std::string::npos);

  // Written while the bridge is running and after the application icon was already served, so the
  // test also shows that the folder is looked at again for a later request.
  std::ofstream(home_.path() / "page" / "favicon.ico") << "the page's own";
  auto own = c.Get("/favicon.ico", Bearer());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, "the page's own");
}

TEST_F(BridgeTest, EventsArriveOverServerSentEvents) {
  httplib::Client c("127.0.0.1", port_);
  std::string received;
  // Returning false from the receiver cancels the request, which is how the open stream is left
  // once the second event has come.
  std::jthread reader([&] {
    c.Get("/api/events", Bearer(), [&](const char* data, size_t n) {
      received.append(data, n);
      return received.find("event: second") == std::string::npos;
    });
  });
  // Waits up to 200 * 10 ms = 2 s for the stream to subscribe; an event emitted earlier would not
  // reach it.
  for (int i = 0; i < 200 && bus_.SubscriberCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bus_.SubscriberCount(), 1u);
  bus_.Emit("first", {{"id", "x"}, {"count", 2}});
  bus_.Emit("second");
  // The reader thread appends to received without a lock, so it may only be read after the join.
  reader.join();
  // The JSON object keeps its keys sorted, hence count before id although id was given first. An
  // event without data is sent as null.
  EXPECT_NE(received.find("event: first\ndata: {\"count\":2,\"id\":\"x\"}\n\n"), std::string::npos) << received;
  EXPECT_NE(received.find("event: second\ndata: null\n\n"), std::string::npos) << received;
}

// A bridge with the page compiled in (the favicon at least), an instant and a plain
// command, and a route whose quick handler answers "/r/quick" alone. Each handler notes
// the thread it ran on.
class BridgeDispatchTest : public ::testing::Test {
 protected:
  // Called by each test instead of SetUp, since the tests need different options. The hold is set
  // before Start, so no request can be served before it takes effect.
  void StartBridge(bool hold, int io_threads = 1, std::size_t max_connections = 2048) {
    registry_.AddInstant("Where", [this] { return Note(instant_); });
    registry_.Add("Echo", [this](const std::string& s) {
      Note(command_);
      return s;
    });
    BridgeOptions options{.token = kToken, .max_connections = max_connections, .io_threads = io_threads};
    bridge_ = std::make_unique<Bridge>(options, registry_, bus_);
    bridge_->AddRoute({"/r/",
                       [this](const HttpRequest&, HttpResponse& res) {
                         Note(handler_);
                         res.body = "slow";
                       },
                       [this](const HttpRequest& req, HttpResponse& res) {
                         // The quick handler has three outcomes: true means it answered, false
                         // hands the request to the ordinary handler, and an exception is expected
                         // to do the same. It throws before Note, so quick_ counts answered
                         // requests alone.
                         if (req.path == "/r/throws") throw std::runtime_error("quick route broke");
                         if (req.path != "/r/quick") return false;
                         Note(quick_);
                         res.content_type = "text/plain";
                         res.body = "quick answer";
                         // The header name is looked up in lower case though the test sends
                         // "Range". The handler only sets 206 and leaves the full body; the bridge
                         // is expected to cut out the range.
                         res.status = req.headers.contains("range") ? 206 : 200;
                         return true;
                       }});
    auto port = bridge_->Bind();
    ASSERT_TRUE(port);
    port_ = *port;
    if (hold) bridge_->HoldUntilReady();
    bridge_->Start();
  }
  void TearDown() override {
    if (bridge_) bridge_->Stop();
  }

  // Atomic because handlers write these on the bridge's threads while the test thread reads them.
  struct Seen {
    std::atomic<int> calls = 0;
    std::atomic<std::thread::id> thread;
  };
  std::string Note(Seen& seen) {
    seen.thread = std::this_thread::get_id();
    ++seen.calls;
    return "ok";
  }

  httplib::Result Get(const std::string& path, httplib::Headers extra = {}) {
    httplib::Client c("127.0.0.1", port_);
    extra.emplace("Authorization", std::string("Bearer ") + kToken);
    return c.Get(path, extra);
  }
  httplib::Result Post(const std::string& command, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    return c.Post("/api/call/" + command, {{"Authorization", std::string("Bearer ") + kToken}}, body,
                  "application/json");
  }

  Registry registry_;
  EventBus bus_;
  std::unique_ptr<Bridge> bridge_;
  int port_ = 0;
  Seen instant_, command_, quick_, handler_;
};

TEST_F(BridgeDispatchTest, CheapAnswersStayOnTheIoThreadAndTheRestGoesToWorkers) {
  StartBridge(false);
  auto quick = Get("/r/quick");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200);
  EXPECT_EQ(quick->body, "quick answer");
  EXPECT_EQ(quick->get_header_value("Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
  auto part = Get("/r/quick", {{"Range", "bytes=0-4"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "quick");
  for (const char* path : {"/r/slow", "/r/throws"}) {
    auto slow = Get(path);
    ASSERT_TRUE(slow) << path;
    EXPECT_EQ(slow->body, "slow") << path;
  }
  ASSERT_TRUE(Post("Where", "[]"));
  ASSERT_TRUE(Post("Echo", R"(["x"])"));

  // Two answers: the plain request and the range request. The two for handler_ are /r/slow and
  // /r/throws, which both fell through from the quick handler.
  EXPECT_EQ(quick_.calls, 2);
  EXPECT_EQ(handler_.calls, 2);
  // The quick route and the instant command ran where the requests were read; the
  // route's handler and the plain command elsewhere.
  EXPECT_EQ(quick_.thread.load(), instant_.thread.load());
  EXPECT_NE(handler_.thread.load(), quick_.thread.load());
  EXPECT_NE(command_.thread.load(), quick_.thread.load());
}

TEST_F(BridgeDispatchTest, WhileTheApplicationStartsOnlyThePageAndInstantCommandsAreAnswered) {
  StartBridge(true);
  int command_status = 0, route_status = 0, quick_status = 0;
  // These three calls block until Ready, so each needs a thread of its own. A status left at 0
  // would mean that no answer came.
  std::jthread command([&] {
    if (auto r = Post("Echo", R"(["held"])")) command_status = r->status;
  });
  std::jthread route([&] {
    if (auto r = Get("/r/slow")) route_status = r->status;
  });
  std::jthread quick([&] {
    if (auto r = Get("/r/quick")) quick_status = r->status;
  });

  auto icon = Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  auto where = Post("Where", "[]");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->body, R"({"result":"ok"})");
  // Gives the held calls time to arrive; without it the zero counts below could just mean that
  // they were not there yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(command_.calls, 0);
  EXPECT_EQ(handler_.calls, 0);
  EXPECT_EQ(quick_.calls, 0);

  bridge_->Ready();
  command.join();
  route.join();
  quick.join();
  EXPECT_EQ(command_status, 200);
  EXPECT_EQ(route_status, 200);
  EXPECT_EQ(quick_status, 200);
  EXPECT_EQ(command_.calls, 1);
}

// Several I/O threads share the connection cap and the stream counts, and each
// connection keeps to its own strand (the ThreadSanitizer build checks the crossings).
TEST_F(BridgeDispatchTest, ClientsOnSeveralIoThreadsAreEachAnsweredInFull) {
  StartBridge(false, 3, 24);
  // Anonymous connections fill the cap first; each later one makes room by closing the
  // oldest of them.
  std::vector<std::unique_ptr<httplib::Client>> idle;
  // With a cap of 24, connections 25 to 30 each push out an older one. The stream and the four
  // clients below then meet a bridge that is already full and must still get in and stay.
  for (int i = 0; i < 30; ++i) {
    idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", port_));
    idle.back()->set_keep_alive(true);
    idle.back()->Get("/favicon.ico");  // 401, and the connection stays open
  }
  std::string events;
  std::jthread stream([&] {
    httplib::Client c("127.0.0.1", port_);
    c.Get("/api/events", {{"Authorization", std::string("Bearer ") + kToken}}, [&](const char* data, size_t n) {
      events.append(data, n);
      return events.find("event: last") == std::string::npos;
    });
  });
  std::atomic<int> wrong = 0;
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < 4; ++i)
      clients.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", port_);
        c.set_keep_alive(true);
        const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
        for (int n = 0; n < 40; ++n) {
          // A different text for each client and round, such as "2-17", so an answer delivered to
          // the wrong connection shows up as a mismatch. In all, 4 * 40 * 3 = 480 answers are
          // checked.
          std::string echo = std::to_string(i) + "-" + std::to_string(n);
          auto quick = c.Get("/r/quick", auth);
          auto slow = c.Get("/r/slow", auth);
          auto command = c.Post("/api/call/Echo", auth, "[\"" + echo + "\"]", "application/json");
          if (!quick || quick->body != "quick answer" || !slow || slow->body != "slow" || !command ||
              command->body != R"({"result":")" + echo + "\"}")
            ++wrong;
        }
      });
  }
  EXPECT_EQ(wrong, 0);
  for (int i = 0; i < 200 && bus_.SubscriberCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bus_.Emit("last");
  stream.join();
  EXPECT_NE(events.find("event: last\ndata: null"), std::string::npos) << events;
}

// Each I/O thread runs a loop of its own and the acceptor deals the connections out in
// turn: every request on one connection is answered by the same thread, and the next
// connection goes to the next thread.
TEST_F(BridgeDispatchTest, EachConnectionKeepsToOneIoThreadAndTheNextGoesToAnother) {
  StartBridge(false, 2);
  std::vector<std::thread::id> threads;
  // The client is destroyed at the end of each round, so the second round has a new connection;
  // keep-alive holds the 20 requests of one round on a single one.
  for (int connection = 0; connection < 2; ++connection) {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
    std::set<std::thread::id> seen;
    for (int n = 0; n < 20; ++n) {
      ASSERT_TRUE(c.Post("/api/call/Where", auth, "[]", "application/json"));
      // Requests go one at a time and the answer has arrived, so the stored thread is the one that
      // ran this request.
      seen.insert(instant_.thread.load());
    }
    ASSERT_EQ(seen.size(), 1u) << "connection " << connection;
    threads.push_back(*seen.begin());
  }
  EXPECT_NE(threads[0], threads[1]);
}

TEST(EventBusTest, SlowSubscriberIsDroppedNotWaitedFor) {
  EventBus bus;
  auto slow = bus.Subscribe();
  // The <= makes kQueueLimit + 1 events, one more than the limit, with nobody reading. The loop
  // can only finish if Emit does not wait for the reader.
  for (std::size_t i = 0; i <= EventBus::kQueueLimit; ++i) bus.Emit("tick", static_cast<int>(i));
  EXPECT_EQ(bus.SubscriberCount(), 0u);
  EXPECT_EQ(slow->Next(std::chrono::milliseconds(10)), std::string());  // ended
  // A new subscriber receives from its subscription on: its first event is the tick with 1, not
  // the 0 that started the loop.
  auto fresh = bus.Subscribe();
  bus.Emit("tick", 1);
  EXPECT_EQ(fresh->Next(std::chrono::milliseconds(10)), "event: tick\ndata: 1\n\n");
  bus.Close();
  // Subscribing after Close still gives an object to call Next on, but one that has already ended.
  EXPECT_EQ(bus.Subscribe()->Next(std::chrono::milliseconds(10)), std::string());
}

}  // namespace
}  // namespace brishka::shell
