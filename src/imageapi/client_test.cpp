/*
 * Drives the image API client against a scriptable fake server and checks both ends of an
 * exchange: the request the fake recorded, and the value or error text the client returned. Faults
 * are registered by path and take the place of the fake's own answer. The table tests keep one
 * server across their rows, so a row first clears the faults or requests left by the row before,
 * then builds a new client through the fixture's Make. Error texts are compared whole where the
 * client alone words them, and by prefix where the transport adds its own detail.
 */
#include "imageapi/client.h"

#include <gtest/gtest.h>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "fake_image_api.h"
#include "fake_png.h"

namespace brishka::imageapi {
namespace {

using namespace std::chrono_literals;
using fakes::ErrorStyle;
using fakes::Fault;
using fakes::FaultKind;

// GoogleTest constructs a new fixture for each TEST_F, so faults, recorded requests and a required
// key never carry over from one test to the next. Within one test they do persist, unless the test
// clears them.
class ImageAPIClientTest : public ::testing::Test {
 protected:
  fakes::FakeImageAPI server;
  std::shared_ptr<const Client> Make(std::string key = "", std::chrono::milliseconds limit = 5s) {
    return NewClient(core::Context::Background(), server.URL(), std::move(key), limit);
  }
};

TEST(ImageAPINewClient, NormalisesTheBaseURL) {
  struct Case {
    std::string given, base;
  };
  const Case cases[] = {
      {"http://h:1", "http://h:1"},
      {"http://h:1/", "http://h:1"},
      {"http://h:1/v1", "http://h:1"},
      {" http://h:1/v1/ ", "http://h:1"},
      {"http://h:1/v1/v1", "http://h:1/v1"},
      {"http://h:1//", "http://h:1/"},
      {"http://h:1/api/v1", "http://h:1/api"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NewClient(core::Context::Background(), c.given, "", 0s)->baseURL(), c.base)
        << c.given;
  // A negative limit does not mean "expire at once": it selects the default of 300 s, while a
  // positive limit is kept as given.
  EXPECT_EQ(NewClient(core::Context::Background(), "x", "", -5s)->timeout(), 300s);
  EXPECT_EQ(NewClient(core::Context::Background(), "x", "", 10s)->timeout(), 10s);
  // Building a client cannot report an error, so a blank address is accepted there and reported by
  // the first call instead.
  auto empty = NewClient(core::Context::Background(), "  ", "", 0s)->ListModels();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "[ERR_VALIDATION] image API URL is not configured");
}

TEST_F(ImageAPIClientTest, ModelListIsRequestedOnceUnderTheBareAddress) {
  // Spaces, the API root and a trailing slash together: if the root were not removed, the path
  // seen by the server would be "/v1/v1/models".
  auto client = NewClient(core::Context::Background(), " " + server.URL() + "/v1/ ", "k", 5s);
  auto models = client->ListModels();
  ASSERT_TRUE(models.has_value()) << models.error().Text();
  EXPECT_EQ(*models, (std::vector<std::string>{"openai/flux-schnell", "openai/sdxl-turbo"}));
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/models");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer k");
  // A GET has no body, so it must not announce a content type.
  EXPECT_FALSE(got[0].HasHeader("Content-Type"));
}

TEST_F(ImageAPIClientTest, ModelListShapes) {
  struct Case {
    const char* name;
    // When unset, the fake answers from `ids`; when set, the fault's status and body are sent
    // instead and `ids` plays no part.
    std::optional<Fault> fault;
    std::optional<std::vector<std::string>> ids;
    std::vector<std::string> names;
    // Empty means the call must succeed and return `names`; otherwise it is the complete error
    // text.
    std::string error;
  };
  const Case cases[] = {
      {"empty id skipped",
       Fault{.status = 200, .body = R"({"data":[{"id":"a"},{"id":""},{"id":"c"}]})"},
       {},
       {"openai/a", "openai/c"},
       ""},
      {"no object or created keys",
       std::nullopt,
       std::vector<std::string>{"only"},
       {"openai/only"},
       ""},
      {"data null", std::nullopt, std::nullopt, {}, ""},
      {"undecodable",
       Fault{.status = 200, .body = R"({"data":"nope"})"},
       {},
       {},
       R"([ERR_OLLAMA_DECODE] failed to decode image API model list: {"data":"nope"})"},
      {"non-200",
       Fault{.status = 503, .body = "down"},
       {},
       {},
       "[ERR_OLLAMA_RESPONSE] image API returned non-OK status for model list: status: 503, body: "
       "down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a fault from an earlier row would still answer for "/v1/models" and hide this
    // row's `ids`.
    server.ClearFaults();
    server.SetModels(c.ids);
    if (c.fault) server.AddFault("/v1/models", *c.fault);
    auto got = Make()->ListModels();
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.names);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
      // Op holds the request path, which does not appear in Text(), so it has to be checked on the
      // app error itself.
      EXPECT_EQ(FindAppError(got.error())->Op, "/v1/models");
    }
  }
}

TEST_F(ImageAPIClientTest, GenerationBodiesByteForByte) {
  struct Case {
    std::string model;
    int width, height, steps;
    std::int64_t seed;
    std::string body;
    std::int64_t seed_back;
  };
  // The rows pin down which keys are left out. An empty model, steps of 0 and seeds of 0 or -1 are
  // omitted, and "size" goes only when both sides are positive: 1024 by 0 sends none. When no seed
  // was sent, the returned seed is 0. The "openai/" prefix never reaches the server.
  const Case cases[] = {
      {"openai/flux-schnell", 64, 32, 4, 9,
       R"({"model":"flux-schnell","prompt":"a <b>","n":1,"size":"64x32","response_format":"b64_json","steps":4,"seed":9})",
       9},
      {"flux-schnell", 1024, 0, 0, 0,
       R"({"model":"flux-schnell","prompt":"a <b>","n":1,"response_format":"b64_json"})", 0},
      {"", 16, 16, 0, -1, R"({"prompt":"a <b>","n":1,"size":"16x16","response_format":"b64_json"})",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The count of one request below is per row, so the requests of earlier rows must go first.
    server.ClearRequests();
    auto got = Make("k")->GenerateImage("a <b>", c.model, c.width, c.height, c.steps, c.seed);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    auto req = server.RequestsTo("/v1/images/generations");
    ASSERT_EQ(req.size(), 1u);
    std::string expected = c.body;
    expected.replace(expected.find("a <b>"), 5, "a \\u003cb\\u003e");
    EXPECT_EQ(req[0].body, expected);
    EXPECT_EQ(req[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(req[0].Header("Authorization"), "Bearer k");
    EXPECT_EQ(got->second, c.seed_back);
    auto png = core::Base64Decode(got->first);
    ASSERT_TRUE(png.has_value());
    // The picture's width shows that the size took effect: 64 for the first row, and the fake's
    // own 1024 for the row that sent no size.
    EXPECT_EQ(fakes::PngSize(std::string(png->begin(), png->end())).first,
              c.width > 0 && c.height > 0 ? c.width : 1024);
  }
}

TEST_F(ImageAPIClientTest, GenerationErrors) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    ErrorStyle style;
    std::string model;
    std::string text;
  };
  // The first three rows set no fault: the fake itself rejects the unknown model, wording the
  // error in the row's style. All three styles must come out as the same text, so callers need not
  // know which envelope a server uses.
  const Case cases[] = {
      {"envelope object", std::nullopt, ErrorStyle::kObject, "missing",
       "[ERR_OLLAMA_RESPONSE] image API error during generation: The model 'missing' does not "
       "exist.: status: 404"},
      {"envelope string", std::nullopt, ErrorStyle::kString, "missing",
       "[ERR_OLLAMA_RESPONSE] image API error during generation: The model 'missing' does not "
       "exist.: status: 404"},
      {"top-level message", std::nullopt, ErrorStyle::kTopLevelMessage, "missing",
       "[ERR_OLLAMA_RESPONSE] image API error during generation: The model 'missing' does not "
       "exist.: status: 404"},
      {"plain text 500",
       Fault{.status = 500, .body = "Internal Server Error", .content_type = "text/plain"},
       ErrorStyle::kObject, "flux-schnell",
       "[ERR_OLLAMA_RESPONSE] image API error during generation: Internal Server Error: status: "
       "500"},
      {"empty data", Fault{.status = 200, .body = R"({"created":1,"data":[]})"},
       ErrorStyle::kObject, "flux-schnell",
       "[ERR_OLLAMA_RESPONSE] image API returned no image data"},
      {"url instead of base64",
       Fault{.status = 200, .body = R"({"data":[{"url":"http://x/y.png"}]})"}, ErrorStyle::kObject,
       "flux-schnell", "[ERR_OLLAMA_RESPONSE] image API returned no image data"},
      {"invalid base64", Fault{.kind = FaultKind::kInvalidBase64}, ErrorStyle::kObject,
       "flux-schnell", "[ERR_OLLAMA_DECODE] image API returned invalid image data"},
      {"undecodable", Fault{.kind = FaultKind::kGarbage}, ErrorStyle::kObject, "flux-schnell",
       "[ERR_OLLAMA_DECODE] failed to decode image API response: <html><body>502 Bad "
       "Gateway</body></html>\x01\x02 not json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    server.SetErrorStyle(c.style);
    if (c.fault) server.AddFault("/v1/images/generations", *c.fault);
    auto got = Make()->GenerateImage("p", c.model, 16, 16, 0, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

TEST_F(ImageAPIClientTest, TransportFailuresAndLimits) {
  // The fake accepts the request but does not answer it, so only the client's own 300 ms limit can
  // end the call.
  server.AddFault("/v1/images/generations", {.kind = FaultKind::kHang});
  auto start = std::chrono::steady_clock::now();
  auto hung = Make("", 300ms)->GenerateImage("p", "flux-schnell", 16, 16, 0, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms + 10s);  // no hang, even on a loaded machine
  ASSERT_FALSE(hung.has_value());
  EXPECT_TRUE(
      hung.error().Text().starts_with("[ERR_OLLAMA_CONNECT] failed to connect to image API: "))
      << hung.error().Text();
  server.ReleaseHangs();

  server.ClearFaults();
  // 9u << 20 is 9,437,184 bytes, more than the client will read for a model list. With `times` at
  // 1 the fault is used up by this call, which matters because the key checks below use the same
  // path without clearing the faults.
  server.AddFault("/v1/models", {.kind = FaultKind::kHuge, .size = 9u << 20, .times = 1});
  auto huge = Make()->ListModels();
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(
      huge.error().Text().starts_with("[ERR_OLLAMA_RESPONSE] failed to read image API response: "));

  server.SetRequiredKey("secret");
  // A wrong key surfaces as an ordinary non-OK status, and the same server then accepts the right
  // key.
  auto denied = Make("wrong")->ListModels();
  ASSERT_FALSE(denied.has_value());
  EXPECT_NE(denied.error().Text().find("status: 401"), std::string::npos);
  EXPECT_TRUE(Make("secret")->ListModels().has_value());

  // The space makes the host unusable, so the call fails before anything is sent, and the text has
  // no [ERR_...] code in front.
  auto bad = NewClient(core::Context::Background(), "http://exa mple", "", 1s)->ListModels();
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("failed to create request: ")) << bad.error().Text();
}

}  // namespace
}  // namespace brishka::imageapi
