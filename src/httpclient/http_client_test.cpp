/*
 * Drives the HTTP client against fake servers and checks both what the server received and what
 * the caller gets back. Many of the tests plant a fault on one path of the fake, send a request
 * through Do, StreamLines or StreamBody, and then look at the outcome and at the requests the fake
 * recorded. They hold the client to one split: trouble before the answer's headers is a Failure
 * with a stage, while trouble after them is a Response with a valid status and a body_error.
 * Faults and recorded requests live in the fake, so loops that reuse a path clear them between
 * cases.
 */
#include "httpclient/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fake_ollama.h"
#include "fake_png.h"
#include "fake_upscale.h"

namespace brishka::httpclient {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;

// Generous: these only show that an ended exchange does not wait for the server.
constexpr auto kMargin = 10s;  // a hang lasts two minutes, so this still tells them apart

// GoogleTest builds a new fixture for each test, so faults and recorded requests never carry over
// from one test to the next.
class HttpClientTest : public ::testing::Test {
 protected:
  fakes::FakeOllama server;
  core::Context ctx = core::Context::Background();

  // Adds no Content-Type or other header, which lets a test compare the headers that arrive with
  // exactly those it set itself.
  Request Post(std::string path, std::string body) {
    Request r;
    r.method = "POST";
    r.url = server.URL() + path;
    r.body = std::move(body);
    r.timeout = 5s;
    return r;
  }
};

TEST_F(HttpClientTest, SendsExactlyTheHeadersAsked) {
  // A body over 1 MiB would make curl ask "Expect: 100-continue" on its own.
  std::string big = "{\"model\":\"x\",\"prompt\":\"" + std::string(2 << 20, 'a') + "\"}";
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::vector<Header> headers;
    std::vector<std::string> expected;  // every header the server may see
  };
  const Case cases[] = {
      {"json body with key",
       big,
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}},
       {"Host", "Content-Length", "Content-Type", "Authorization"}},
      {"no body", std::nullopt, {}, {"Host", "Content-Length"}},
      {"body without type", std::string("{}"), {}, {"Host", "Content-Length"}},
  };
  // Post fills in a body first and the case then replaces it, so nullopt really means a POST
  // without a body. Such a request must still carry Content-Length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    Request r = Post("/api/show", "");
    r.body = c.body;
    r.headers = c.headers;
    ASSERT_TRUE(Do(r, ctx).has_value());
    auto got = server.RequestsTo("/api/show");
    ASSERT_EQ(got.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [n, v] : got[0].headers) names.push_back(n);
    // The expected names are distinct, so an equal count together with the presence of each one
    // proves that nothing extra was sent. An added Accept, for example, would make five headers
    // where the first case expects four.
    EXPECT_EQ(names.size(), c.expected.size()) << ::testing::PrintToString(names);
    for (const auto& e : c.expected) EXPECT_TRUE(got[0].HasHeader(e)) << e;
    for (const auto& [n, v] : c.headers) EXPECT_EQ(got[0].Header(n), v);
    EXPECT_EQ(got[0].body, c.body.value_or(""));
  }
}

TEST_F(HttpClientTest, RefusesBadRequestsBeforeSending) {
  const std::string cases[] = {"http://127.0.0.1:1/a b", "ftp://127.0.0.1/x", "not a url",
                               "file:///etc/passwd"};
  for (const auto& url : cases) {
    Request r;
    r.url = url;
    auto out = Do(r, ctx);
    ASSERT_FALSE(out.has_value()) << url;
    EXPECT_EQ(out.error().stage, Stage::kBuild) << url << ": " << out.error().error.Text();
  }
  // The CR LF inside the value would end the Authorization line and start a second header, so the
  // request has to be refused while it is being built.
  Request injected = Post("/api/show", "{}");
  injected.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
  auto out = Do(injected, ctx);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().stage, Stage::kBuild);
  // Of the requests in this test only the injected one is addressed to this server, so the empty
  // record shows that it was stopped before sending.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClientTest, RedirectsComeBackUnfollowed) {
  // A server cannot send us to a local file, another protocol or another address.
  const std::string locations[] = {"file:///etc/passwd", "ftp://127.0.0.1/x",
                                   server.URL() + "/api/version"};
  // The last location points back at the same fake, where a followed redirect would show up as a
  // second recorded request. For the file and ftp locations it is the unchanged 302 and its body
  // that show nothing was followed.
  for (const auto& location : locations) {
    server.ClearFaults();
    server.ClearRequests();
    server.AddFault("/api/tags", Fault{.kind = FaultKind::kStatus,
                                       .status = 302,
                                       .body = "moved",
                                       .content_type = "text/plain",
                                       .headers = {{"Location", location}}});
    Request r;
    r.url = server.URL() + "/api/tags";
    auto out = Do(r, ctx);
    ASSERT_TRUE(out.has_value()) << location << ": " << out.error().error.Text();
    EXPECT_EQ(out->status, 302) << location;
    EXPECT_EQ(out->body, "moved") << location;
    EXPECT_EQ(out->HeaderValue("Location"), location);
    EXPECT_EQ(server.Requests().size(), 1u) << location;
  }
}

TEST_F(HttpClientTest, TransportFailuresBeforeTheAnswer) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::string url;
  };
  Fault hang{.kind = FaultKind::kHang};
  Fault drop{.kind = FaultKind::kDrop};
  const Case cases[] = {
      {"refused", std::nullopt, "http://127.0.0.1:1/api/version"},
      {"hang past the limit", hang, server.URL() + "/api/version"},
      {"dropped", drop, server.URL() + "/api/version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    if (c.fault) server.AddFault("/api/version", *c.fault);
    Request r;
    r.url = c.url;
    // With this limit a working abort ends the hang after about 0.3 s. The check below accepts up
    // to 10.3 s, still far from the two minutes the fake would hold the request.
    r.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto out = Do(r, ctx);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().stage, Stage::kSend);
    // The error text must name the method and the quoted URL, so that a log line alone tells which
    // request failed.
    EXPECT_NE(out.error().error.Text().find("GET \"" + c.url + "\""), std::string::npos)
        << out.error().error.Text();
    EXPECT_LT(took, 300ms + kMargin);
  }
  server.ReleaseHangs();
}

TEST_F(HttpClientTest, EndedContextAbortsPromptly) {
  server.AddFault("/api/generate", {.kind = FaultKind::kHang});
  auto cancel = core::Context::WithCancel(ctx);
  // The lambda holds a copy of the context, and cancelling that copy must end the Do call that
  // uses the original. The jthread joins when it goes out of scope, so it cannot outlive the test.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(100ms);
    cancel.Cancel();
  });
  Request r = Post("/api/generate", "{}");
  // The limit lies far above the 10.1 s allowed below, so an early return can only come from the
  // cancellation and not from the time limit.
  r.timeout = 60s;
  auto start = std::chrono::steady_clock::now();
  auto out = Do(r, cancel);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(IsCanceled(out.error().error)) << out.error().error.Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms + kMargin);

  auto ended = core::Context::WithCancel(ctx);
  ended.Cancel();
  // The first half of the test has already contacted this server, so the check compares counts
  // instead of expecting an empty record.
  auto before = server.Requests().size();
  ASSERT_FALSE(Do(Post("/api/show", "{}"), ended).has_value());
  EXPECT_EQ(server.Requests().size(), before);  // nothing sent on an ended context
  server.ReleaseHangs();
}

TEST_F(HttpClientTest, BodyFailuresKeepTheStatus) {
  struct Case {
    const char* name;
    Fault fault;
    std::size_t cap;
    std::string expect;
  };
  // In each case the headers arrive and only the body goes wrong. In the first, 3 MiB (3145728
  // bytes) meets a cap of 1048576. In the last, one byte every 100 ms gets only a few bytes
  // through before the 400 ms limit.
  const Case cases[] = {
      {"over the cap",
       {.kind = FaultKind::kHuge, .size = 3u << 20},
       1u << 20,
       "larger than 1048576 bytes"},
      {"truncated", {.kind = FaultKind::kTruncate, .size = 10}, kDefaultBodyCap, ""},
      {"dropped mid-body", {.kind = FaultKind::kDropMidBody}, kDefaultBodyCap, ""},
      {"slow drip past the limit",
       {.kind = FaultKind::kSlowDrip, .delay = 100ms, .size = 1},
       kDefaultBodyCap,
       "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    server.AddFault("/api/tags", c.fault);
    Request r;
    r.url = server.URL() + "/api/tags";
    r.timeout = 400ms;
    r.body_cap = c.cap;
    auto out = Do(r, ctx);
    // A value is required here although the read failed: once the status is known, the error
    // belongs in body_error and not in a Failure.
    ASSERT_TRUE(out.has_value()) << out.error().error.Text();
    EXPECT_EQ(out->status, 200);
    ASSERT_TRUE(out->body_error.has_value());
    EXPECT_NE(out->body_error->Text().find(c.expect), std::string::npos) << out->body_error->Text();
  }
}

TEST_F(HttpClientTest, StreamsLinesJoinedAcrossReads) {
  // Pieces of 7 bytes split nearly every line across reads.
  server.AddFault("/api/pull", {.kind = FaultKind::kSlowDrip, .delay = 0ms, .size = 7});
  // The first line checked below has 29 characters, so in pieces of 7 bytes it is spread over five
  // of them and must be joined before the handler sees it.
  Request r = Post("/api/pull", R"({"model":"llava:7b"})");
  std::vector<std::string> lines;
  auto out = StreamLines(
      r, ctx, [](long s) { return s == 200; },
      [&](std::string_view l) {
        // Copies the line into a string of its own, so the checks after the transfer do not depend
        // on how long the view stays valid.
        lines.emplace_back(l);
        return true;
      });
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->body_error.has_value()) << out->body_error->Text();
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines.front(), R"({"status":"pulling manifest"})");
  EXPECT_EQ(lines.back(), R"({"status":"success"})");
  // A line cut or joined at the wrong place would lack its opening or closing brace.
  for (const auto& l : lines) EXPECT_TRUE(l.starts_with("{") && l.ends_with("}")) << l;
}

TEST_F(HttpClientTest, StreamStopsOnRequest) {
  struct Case {
    const char* name;
    bool accept_status;
    int stop_after;  // lines
    std::size_t line_cap;
    std::size_t expect_lines;
    bool expect_error;
  };
  // A stop_after of 100 means the handler is not what ends the stream. With a cap of 20 the very
  // first line, {"status":"pulling manifest"} with its 29 characters, is already too long, hence
  // no lines and an error.
  const Case cases[] = {
      {"status refused: body not read", false, 100, kDefaultLineCap, 0, false},
      {"caller stops after two lines", true, 2, kDefaultLineCap, 2, false},
      {"line over the cap", true, 100, 20, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = Post("/api/pull", R"({"model":"llava:7b"})");
    r.line_cap = c.line_cap;
    std::size_t seen = 0;
    auto out = StreamLines(
        r, ctx, [&](long) { return c.accept_status; },
        [&](std::string_view) { return static_cast<int>(++seen) < c.stop_after; });
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status, 200);
    EXPECT_EQ(seen, c.expect_lines);
    EXPECT_EQ(out->body_error.has_value(), c.expect_error);
    if (c.expect_error) {
      EXPECT_NE(out->body_error->Text().find("line longer than 20 bytes"), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, EndlessStreamEndsAtTheLimit) {
  server.AddFault("/api/pull", {.kind = FaultKind::kEndless, .delay = 5ms});
  Request r = Post("/api/pull", R"({"model":"llava:7b"})");
  r.timeout = 300ms;
  std::size_t lines = 0;
  // The line handler counts and always returns true, so neither handler ends the stream and only
  // the 300 ms limit can.
  auto out = StreamLines(
      r, ctx, [](long) { return true; }, [&](std::string_view) { return ++lines > 0; });
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->body_error.has_value());
  // Lines must reach the handler while the stream is still running; a client that held them back
  // until the end would deliver none here.
  EXPECT_GT(lines, 2u);
}

TEST_F(HttpClientTest, LoopbackBypassesTheEnvironmentProxy) {
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  Request r;
  r.url = server.URL() + "/api/version";
  auto out = Do(r, ctx);
  ::unsetenv("http_proxy");
  // The variable is removed before this check because a failing ASSERT returns from the test at
  // once and would leave the proxy set for the tests that follow.
  ASSERT_TRUE(out.has_value()) << out.error().error.Text();
  EXPECT_EQ(out->status, 200);
}

TEST_F(HttpClientTest, GetsAnswerRepeatedlyOnAPooledConnection) {
  for (int i = 0; i < 3; ++i) {
    Request r;
    r.url = server.URL() + "/api/version";
    auto out = Do(r, ctx);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->body, R"({"version":"0.32.5"})");
    // The lower-case name exercises the case-insensitive lookup, whatever spelling the server
    // used.
    EXPECT_EQ(out->HeaderValue("content-type"), "application/json; charset=utf-8");
  }
  // Three calls must give exactly three recorded requests, so a request repeated behind the
  // caller's back would be noticed.
  EXPECT_EQ(server.RequestsTo("/api/version").size(), 3u);
}

TEST(HttpClientMultipart, SendsFormFieldsAndFiles) {
  fakes::FakeUpscale upscale;
  const std::string png = fakes::PhotoLikePng(16, 8, "x", 1);
  Request r;
  r.method = "POST";
  r.url = upscale.URL() + "/api/v1/upscale";
  // The parts follow the field order of FormPart: name, value, filename, content type. Only the
  // first has a filename and so goes out as a file upload; the other two are plain text fields.
  r.form = {{"image", png, "in.png", "image/png"},
            {"scale", "4", "", ""},
            {"model_name", "realesrgan-x4plus", "", ""}};
  auto out = Do(r, core::Context::Background());
  ASSERT_TRUE(out.has_value()) << out.error().error.Text();
  EXPECT_EQ(out->status, 202) << out->body;
  auto got = upscale.RequestsTo("/api/v1/upscale");
  ASSERT_EQ(got.size(), 1u);
  // The test sets no Content-Type itself: the multipart header must come from the client, because
  // it has to name the boundary used in the body.
  EXPECT_TRUE(got[0].Header("Content-Type")->starts_with("multipart/form-data; boundary="));
  EXPECT_FALSE(got[0].HasHeader("Expect"));
  ASSERT_EQ(got[0].form.size(), 3u);
  // Looks the parts up by name, so the test does not depend on their order.
  for (const auto& f : got[0].form) {
    if (f.name == "image") {
      EXPECT_EQ(f.content, png);
      EXPECT_EQ(f.filename, "in.png");
    }
    if (f.name == "scale") {
      EXPECT_EQ(f.content, "4");
    }
  }
}

// A streamed body arrives whole and in order, keeps to the cap, and ends with the
// receiver's own error when it cannot take a piece; nothing of it is kept in memory.
TEST_F(HttpClientTest, StreamedBodyIsHandedOverPieceByPiece) {
  server.AddFault("/big", Fault{.kind = FaultKind::kHuge, .size = 3u << 20});
  Request r;
  r.url = server.URL() + "/big";
  r.timeout = 10s;
  // The cap of 4 MiB lies above the 3 MiB body, so this first read must complete without an error.
  r.body_cap = 4u << 20;
  std::string got;
  int pieces = 0;
  auto whole = StreamBody(r, ctx, [&](std::string_view chunk) -> Result<> {
    got.append(chunk);
    ++pieces;
    return {};
  });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_FALSE(whole->body_error);
  EXPECT_TRUE(whole->body.empty());
  ASSERT_EQ(got.size(), 3u << 20);
  EXPECT_TRUE(got.starts_with("{\"models\":\"xxx"));
  EXPECT_GT(pieces, 1);

  // The same body now exceeds the cap. The sum of the pieces must stay within 1048576 bytes, which
  // means the receiver is never handed the excess.
  r.body_cap = 1u << 20;
  std::size_t taken = 0;
  auto capped = StreamBody(r, ctx, [&](std::string_view chunk) -> Result<> {
    taken += chunk.size();
    return {};
  });
  ASSERT_TRUE(capped);
  ASSERT_TRUE(capped->body_error);
  EXPECT_NE(capped->body_error->Text().find("response body larger than 1048576 bytes"), std::string::npos);
  EXPECT_LE(taken, 1u << 20);

  // Raises the cap again so that the error can only come from the handler, whose own text must
  // survive in body_error.
  r.body_cap = 4u << 20;
  auto refused = StreamBody(r, ctx, [](std::string_view) -> Result<> { return Fail("write download file: no space left on device"); });
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->body_error);
  EXPECT_NE(refused->body_error->Text().find("write download file: no space left on device"), std::string::npos)
      << refused->body_error->Text();
}

}  // namespace
}  // namespace brishka::httpclient
