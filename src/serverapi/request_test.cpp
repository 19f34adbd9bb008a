/*
 * Runs Send and SendStreamed against a fake Ollama server and compares what reached it, and what
 * came back, with the expected text. Where a failure or a chosen status is needed, a test first
 * adds a fault for the path and clears the earlier ones as needed, because the fake is shared by
 * all cases of one test. ErrorMessage depends on nothing but the body, so it is tested from a
 * table without a server.
 */
#include "serverapi/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apperrors/app_error.h"
#include "fake_ollama.h"

namespace brishka::serverapi {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;

constexpr const char* kKey = "sk-live-0123456789";

class ServerAPIRequestTest : public ::testing::Test {
 protected:
  fakes::FakeOllama fake;
  core::Context ctx = core::Context::Background();

  // With the trailing slash, requests built from this also check that it is removed. The two
  // phrases differ from the defaults, which shows that errors use the server's own words.
  Server At(std::string key = kKey) {
    return {.base_url = fake.URL() + "/",
            .key = std::move(key),
            .connect_failed = "failed to connect to test server",
            .read_failed = "failed to read test answer"};
  }
  // Empty when the error holds no AppError, as for a request that could not be made.
  std::string Code(const Error& e) {
    const auto* app = FindAppError(e);
    return app ? std::string(core::EnumName(app->Code)) : "";
  }
};

TEST_F(ServerAPIRequestTest, SendsOnlyTheBodyTypeAndTheKey) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> json;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Host, Content-Length
  };
  // Header lists are compared in order, so they follow the order in which the fake lists them:
  // Authorization first, although MakeRequest adds Content-Type before it.
  const Case cases[] = {
      {"body and key",
       kKey,
       R"({"model":"m"})",
       {{"Authorization", std::string("Bearer ") + kKey}, {"Content-Type", "application/json"}}},
      {"key only", kKey, std::nullopt, {{"Authorization", std::string("Bearer ") + kKey}}},
      {"body only", "", R"({"model":"m"})", {{"Content-Type", "application/json"}}},
      {"neither", "", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves only this case's request to count, so a size of 1 below also shows that nothing was
    // sent twice.
    fake.ClearRequests();
    auto got = Send(At(c.key),
                    {.method = c.json ? "POST" : "GET", .path = "/api/show", .json = c.json}, ctx);
    ASSERT_TRUE(got) << got.error().Text();
    auto seen = fake.RequestsTo("/api/show");  // the base's trailing "/" was dropped
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::pair<std::string, std::string>> ours;
    // Host and Content-Length come from the HTTP client, not from MakeRequest.
    for (const auto& [name, value] : seen[0].headers)
      if (name != "Host" && name != "Content-Length") ours.emplace_back(name, value);
    EXPECT_EQ(ours, c.headers);
    EXPECT_EQ(seen[0].body, c.json.value_or(""));
  }
}

// Servers repeat a refused key in their error text; that text reaches errors, the page and
// the log. A 2xx body is data and stays as sent.
TEST_F(ServerAPIRequestTest, TheKeyIsMaskedInEveryErrorAnswer) {
  const std::string echo = std::string(R"({"error":"invalid key )") + kKey + R"("})";
  const std::string masked = R"({"error":"invalid key ********"})";
  // 302 is masked too: the rule is "not 2xx", rather than 400 and above.
  struct Case {
    int status;
    std::string body;
  } cases[] = {{401, masked}, {403, masked}, {500, masked}, {302, masked}, {200, echo}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake.ClearFaults();
    fake.AddFault("/api/tags", {.status = c.status, .body = echo});
    auto whole = Send(At(), {.path = "/api/tags"}, ctx);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, c.status);
    EXPECT_EQ(whole->body, c.body);

    fake.AddFault("/api/pull", {.status = c.status, .body = echo});
    std::vector<std::string> lines;
    // The comma expression stores the line and then returns true to go on reading.
    auto streamed = SendStreamed(At(), {.method = "POST", .path = "/api/pull", .json = "{}"}, ctx,
                                 [&](std::string_view l) { return lines.emplace_back(l), true; });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, c.status);
    if (c.status == 200) {
      // Lines go to the handler before Judged sees anything, so a key in a 2xx stream arrives
      // unmasked.
      EXPECT_EQ(lines, std::vector<std::string>{echo});
      EXPECT_EQ(streamed->body, "");
    } else {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(streamed->body, c.body);
    }
  }
}

TEST_F(ServerAPIRequestTest, FailuresReadTheSameForEveryServer) {
  auto cancelled = core::Context::WithCancel(ctx);
  cancelled.Cancel();
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    Server server;
    Call call;
    core::Context ctx;
    // Only the start is fixed, since what follows is the transport's own wording.
    std::string starts;  // the error's text begins so
    std::string code;
    // These follow the Context alone: the call's own 300 ms limit also ends a hanging request but
    // sets neither.
    bool deadline = false, canceled = false;
  };
  Server refused = At();
  refused.base_url = "http://127.0.0.1:1";
  Server unparsable = At();
  // The space makes the URL unparsable, so the failure comes at the build stage and no request
  // goes out.
  unparsable.base_url = "http://exa mple";
  // The order follows how far a request gets: not built, no answer, then an answer whose body
  // fails. For the cap, 64 KiB are offered against a limit of 16 KiB.
  const Case cases[] = {
      {"bad URL",
       std::nullopt,
       unparsable,
       {.path = "/api/tags"},
       ctx,
       "failed to create request: ",
       ""},
      {"refused",
       std::nullopt,
       refused,
       {.path = "/api/tags"},
       ctx,
       "[ERR_OLLAMA_CONNECT] failed to connect to test server: GET \"http://127.0.0.1:1/api/tags\"",
       "ERR_OLLAMA_CONNECT"},
      {"hang past the time limit",
       Fault{.kind = FaultKind::kHang},
       At(),
       {.path = "/api/tags", .timeout = 300ms},
       ctx,
       "[ERR_OLLAMA_CONNECT] failed to connect to test server: ",
       "ERR_OLLAMA_CONNECT"},
      {"hang past the context's deadline",
       Fault{.kind = FaultKind::kHang},
       At(),
       {.path = "/api/tags"},
       core::Context::WithTimeout(ctx, 300ms),
       "[ERR_OLLAMA_CONNECT] failed to connect to test server: ",
       "ERR_OLLAMA_CONNECT",
       true},
      {"ended context",
       Fault{.kind = FaultKind::kHang},
       At(),
       {.path = "/api/tags"},
       cancelled,
       "[ERR_OLLAMA_CONNECT] failed to connect to test server: ",
       "ERR_OLLAMA_CONNECT",
       false,
       true},
      {"over the body cap",
       Fault{.kind = FaultKind::kHuge, .size = 64u << 10},
       At(),
       {.path = "/api/tags", .body_cap = 16u << 10},
       ctx,
       "[ERR_OLLAMA_RESPONSE] failed to read test answer: ",
       "ERR_OLLAMA_RESPONSE"},
      {"cut short",
       Fault{.kind = FaultKind::kTruncate, .size = 20},
       At(),
       {.path = "/api/tags"},
       ctx,
       "[ERR_OLLAMA_RESPONSE] failed to read test answer: ",
       "ERR_OLLAMA_RESPONSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake outlives each case, so its faults and held requests must be cleared before the next
    // one.
    fake.ClearFaults();
    fake.ReleaseHangs();
    // The first two cases need none: their URLs do not lead to the fake.
    if (c.fault) fake.AddFault("/api/tags", *c.fault);
    auto got = Send(c.server, c.call, c.ctx);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Text().starts_with(c.starts)) << got.error().Text();
    EXPECT_EQ(Code(got.error()), c.code);
    // The cause must still be found through the coded error, which holds only if WithCause keeps
    // it.
    EXPECT_EQ(IsDeadlineExceeded(got.error()), c.deadline);
    EXPECT_EQ(IsCanceled(got.error()), c.canceled);
  }
  fake.ReleaseHangs();
}

TEST_F(ServerAPIRequestTest, StreamedLinesArriveAsSentAndCanBeStopped) {
  Call pull{.method = "POST",
            .path = "/api/pull",
            .json = R"({"model":"llava:7b","stream":true})",
            .timeout = 30s};
  std::vector<std::string> lines;
  auto all = SendStreamed(At(), pull, ctx, [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  });
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->status, 200);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines.front(), R"({"status":"pulling manifest"})");
  EXPECT_EQ(lines.back(), R"({"status":"success"})");

  int seen = 0;
  // The handler returns true for the first line (1 < 2) and false for the second, so no third is
  // delivered; stopping this way is a success.
  auto stopped = SendStreamed(At(), pull, ctx, [&](std::string_view) { return ++seen < 2; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(seen, 2);

  fake.AddFault("/api/pull", {.kind = FaultKind::kLongLine});
  Call capped = pull;
  capped.line_cap = 1024;
  auto too_long = SendStreamed(At(), capped, ctx, [](std::string_view) { return true; });
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(
      too_long.error().Text().starts_with("[ERR_OLLAMA_RESPONSE] failed to read test answer: "))
      << too_long.error().Text();

  fake.ClearFaults();
  fake.AddFault("/api/pull", {.kind = FaultKind::kEndless, .delay = 5ms});
  // The call allows 30 s, so the Context's 300 ms must be what ends a stream that never finishes
  // by itself.
  auto endless = SendStreamed(At(), pull, core::Context::WithTimeout(ctx, 300ms),
                              [](std::string_view) { return true; });
  ASSERT_FALSE(endless);
  EXPECT_TRUE(IsDeadlineExceeded(endless.error())) << endless.error().Text();

  fake.ClearFaults();
  fake.AddFault("/api/pull", {.status = 500, .body = std::string(4096, 'x')});
  // One line of 4096 bytes is over the 1024-byte body cap. Such an error answer is a failed read,
  // and its status of 500 is not returned.
  auto big_error = SendStreamed(At(), {.method = "POST", .path = "/api/pull", .body_cap = 1024},
                                ctx, [](std::string_view) { return true; });
  ASSERT_FALSE(big_error);
  EXPECT_EQ(Code(big_error.error()), "ERR_OLLAMA_RESPONSE");
}

// Checks the order in which ErrorMessage tries the keys as much as the keys themselves. A body
// with several of them, such as error with message or errors, shows which wins, and
// {"error":{"type":"x"}} shows that an envelope without a message falls back to the whole body.
TEST(ServerAPIErrorMessageTest, EveryEnvelopeRealServersUse) {
  struct Case {
    std::string body, message;
  } cases[] = {
      {R"({"error":{"message":"The model 'x' does not exist.","type":"invalid_request_error","param":null,"code":null}})",
       "The model 'x' does not exist."},
      {R"({"error":{"code":"generation_failed","message":"out of memory"}})", "out of memory"},
      {R"({"error":"server_error","message":"[json.exception.parse_error.101] bad"})",
       "[json.exception.parse_error.101] bad"},
      {R"({"error":"model 'x' not found"})", "model 'x' not found"},
      {R"({"error":"job is currently generating and cannot be interrupted yet"})",
       "job is currently generating and cannot be interrupted yet"},
      {R"({"detail":[{"loc":["body","width"],"msg":"value is not a valid integer","type":"type_error.integer"},{"loc":["body",0],"msg":"bad","type":"x"}]})",
       "body.width: value is not a valid integer; body.0: bad"},
      {R"({"detail":[{"msg":"field required"}]})", "field required"},
      {R"({"detail":"Not Found"})", "Not Found"},
      {R"({"error":"RuntimeError","detail":"","body":"","errors":"CUDA out of memory"})",
       "RuntimeError: CUDA out of memory"},
      {R"({"errors":"boom"})", "boom"},
      // Not an envelope: the body as it is.
      {"404 page not found", "404 page not found"},
      {"<html>502 Bad Gateway</html>", "<html>502 Bad Gateway</html>"},
      {R"({"status":"x"})", R"({"status":"x"})"},
      {R"({"error":{"type":"x"}})", R"({"error":{"type":"x"}})"},
      {R"(["error"])", R"(["error"])"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorMessage(c.body), c.message) << c.body;
}

}  // namespace
}  // namespace brishka::serverapi
