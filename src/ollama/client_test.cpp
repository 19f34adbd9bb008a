/*
 * Drives ollama::Client over HTTP against FakeOllama servers and compares what the server received
 * and what the client gave back. The fixture points a shared configuration at one fake server; a
 * test then changes that configuration, queues faults or picks a server generation, makes a client
 * and calls it. Assertions read the fake's recorded requests for the outgoing half and the
 * returned value or error text for the other half. Most tests are tables of cases run in a loop on
 * the same fake server, so state left by one case has to be cleared or overwritten before the
 * next. The last two tests need no server: they check how pull counts are converted and how
 * version strings are classified.
 */
#include "ollama/client.h"

#include <gtest/gtest.h>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "fake_ollama.h"
#include "fake_png.h"

namespace brishka::ollama {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;
using fakes::OllamaGeneration;

// GoogleTest builds a new fixture object for each test, so the server, its faults and the
// configuration start fresh there. Inside one test they persist, which is why loops over cases
// clear requests or faults themselves.
class OllamaClientTest : public ::testing::Test {
 protected:
  fakes::FakeOllama main;
  // Held as non-const so that Configure can publish changes, while the client receives it as a
  // pointer to const and can just read it.
  std::shared_ptr<config::Shared> shared = std::make_shared<config::Shared>();

  // Sets nothing but the main URL. The tests that expect analysis and optimisation requests on
  // `main` rely on the separate URLs being empty by default, and on analysis being switched on by
  // default.
  void SetUp() override {
    Configure([&](config::Config& c) { c.OllamaURL = main.URL(); });
  }

  // Edits a copy and publishes it whole, so a setting not touched by `change` keeps its current
  // value. Changes add up within a test: a value set for one case stays until a later call
  // overwrites it.
  void Configure(const std::function<void(config::Config&)>& change) {
    config::Config c = *shared->Get();
    change(c);
    shared->Set(c);
  }
  Client Make(Limits limits = {}) { return Client(shared, core::Context::Background(), limits); }
  // Gives "" when the path got no request, so a request that was not sent shows up as a body
  // mismatch instead of calling back() on an empty list.
  std::string LastBody(const std::string& path) {
    auto got = main.RequestsTo(path);
    return got.empty() ? "" : got.back().body;
  }
};

// An empty result means a plain error without an AppError inside. Since it differs from every code
// name used in the tests, comparing against a code also checks that the error is an AppError.
std::string Code(const Error& e) {
  const auto* app = FindAppError(e);
  return app ? std::string(core::EnumName(app->Code)) : "";
}

// Pins the exact JSON text, including key order and which keys are left out, so even a
// harmless-looking change to how the body is built fails here.
TEST_F(OllamaClientTest, GenerateImageBodiesByteForByte) {
  struct Case {
    int width, height, steps;
    std::int64_t seed;
    std::string body;
  };
  // Width and height go out as a pair: 1024 by 0 yields the same body as 0 by 0, with neither key
  // present. Steps of 0 and a seed of -1 are left out too, but another negative seed such as -5 is
  // sent. Values that are sent appear both at the top level and under "options", the size and the
  // steps there under more than one name.
  const Case cases[] = {
      {0, 0, 0, -1,
       R"({"keep_alive":"2h","model":"x/z-image-turbo","options":{},"prompt":"a <cat> & dog","stream":true})"},
      {1024, 0, 0, -1,
       R"({"keep_alive":"2h","model":"x/z-image-turbo","options":{},"prompt":"a <cat> & dog","stream":true})"},
      {64, 48, 8, -5,
       R"({"height":48,"keep_alive":"2h","model":"x/z-image-turbo","num_inference_steps":8,)"
       R"("options":{"h":48,"height":48,"num_inference_steps":8,"seed":-5,"steps":8,"w":64,"width":64},)"
       R"("prompt":"a <cat> & dog","seed":-5,"steps":8,"stream":true,"width":64})"},
      {64, 48, 0, 42,
       R"({"height":48,"keep_alive":"2h","model":"x/z-image-turbo","options":{"h":48,"height":48,"seed":42,)"
       R"("w":64,"width":64},"prompt":"a <cat> & dog","seed":42,"stream":true,"width":64})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = Make().GenerateImage("a <cat> & dog", "x/z-image-turbo", c.width, c.height, c.steps,
                                    c.seed);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(LastBody("/api/generate"),
              std::string(c.body).replace(std::string(c.body).find("a <cat> & dog"), 13,
                                          "a \\u003ccat\\u003e \\u0026 dog"));
    auto png = core::Base64Decode(got->first);
    ASSERT_TRUE(png.has_value());
    auto [w, h] = fakes::PngSize(std::string(png->begin(), png->end()));
    // The fake draws 1024 by 1024 when it gets no size. For the 1024 by 0 case this confirms from
    // the picture itself that the lone width had no effect.
    EXPECT_EQ(w, c.width > 0 && c.height > 0 ? c.width : 1024);
    EXPECT_EQ(h, c.width > 0 && c.height > 0 ? c.height : 1024);
    EXPECT_EQ(got->second, 0);  // real servers report no seed
    auto req = main.RequestsTo("/api/generate").back();
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    // The fixture sets no APIKey, and the header must then be missing altogether, not present with
    // an empty token.
    EXPECT_FALSE(req.HasHeader("Authorization"));
  }
}

// Guards the key separation: a key must not travel to a server it was not configured for. Checking
// the header on the receiving server catches both a wrong destination and a wrong key.
TEST_F(OllamaClientTest, EachOperationGoesToItsServerWithOnlyItsKey) {
  fakes::FakeOllama analysis, optimization;
  struct Case {
    const char* name;
    std::string analysis_url, analysis_key, optimization_url, optimization_key;
    fakes::FakeOllama* analysis_server;
    // nullopt means that the header must be absent, which is different from a header with an empty
    // value.
    std::optional<std::string> analysis_auth;
    fakes::FakeOllama* optimization_server;
    std::optional<std::string> optimization_auth;
  };
  // In the first case the main key "mk" is set while the separate servers have empty keys, so a
  // fallback to the main key would show up as "Bearer mk" where no header is expected. In the last
  // case the URLs are empty, so "ak" and "ok" must be ignored and "mk" used for both.
  const Case cases[] = {
      {"separate servers without keys", analysis.URL(), "", optimization.URL(), "", &analysis,
       std::nullopt, &optimization, std::nullopt},
      {"separate servers with keys", analysis.URL(), "ak", optimization.URL(), "ok", &analysis,
       "Bearer ak", &optimization, "Bearer ok"},
      {"main server for both", "", "ak", "", "ok", &main, "Bearer mk", &main, "Bearer mk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure([&](config::Config& cfg) {
      cfg.APIKey = "mk";
      cfg.AnalysisURL = c.analysis_url;
      cfg.AnalysisAPIKey = c.analysis_key;
      cfg.OptimizationURL = c.optimization_url;
      cfg.OptimizationAPIKey = c.optimization_key;
    });
    // The three servers outlive the cases, so their records are emptied here; otherwise the counts
    // and front() below would include requests from an earlier case.
    for (auto* s : {&main, &analysis, &optimization}) s->ClearRequests();
    Client client = Make();
    ASSERT_TRUE(client.AnalyzeImage("aGVsbG8=", "qwen3-vl:4b", "").has_value());
    ASSERT_TRUE(client.OptimizePrompt("a cat", "gnokit/improve-prompt").has_value());
    ASSERT_TRUE(client.TranslatePrompt("eine Katze", "translategemma:4b").has_value());

    // AnalyzeImage is called first, so its request is at the front even when one server receives
    // everything. The translation comes last and is therefore the one at the back.
    auto a = c.analysis_server->RequestsTo("/api/generate");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.front().Header("Authorization"), c.analysis_auth);
    auto o = c.optimization_server->RequestsTo("/api/generate");
    // The optimisation server sees two requests, the optimisation and the translation, plus the
    // analysis when both roles fall to the main server, which makes three.
    ASSERT_EQ(o.size(), c.analysis_server == c.optimization_server ? 3u : 2u);
    EXPECT_EQ(o.back().Header("Authorization"), c.optimization_auth);
  }
}

// Walks through the operations one after another on one client. LastBody reads the newest request
// to a path, and several operations share /api/generate, so each check has to come before the next
// call to that path.
TEST_F(OllamaClientTest, TextRequestBodies) {
  Client client = Make();
  ASSERT_TRUE(client.AnalyzeImage("aGVsbG8=", "qwen3-vl:4b", "").has_value());
  // A length check notices an accidental edit of the instruction, which the body comparison below
  // cannot do because it uses the same constant on both sides.
  EXPECT_EQ(std::string(kDefaultAnalysisInstruction).size(), 836u);
  // nlohmann::json sorts object keys and dump() adds no spaces, which matches the client's compact
  // form. dump() leaves <, > and & as they are while the client escapes them, so the comparison
  // holds just as long as the default instruction contains none of these.
  EXPECT_EQ(LastBody("/api/generate"), nlohmann::json({{"images", {"aGVsbG8="}},
                                                       {"keep_alive", "2h"},
                                                       {"model", "qwen3-vl:4b"},
                                                       {"prompt", kDefaultAnalysisInstruction},
                                                       {"stream", false}})
                                           .dump());
  ASSERT_TRUE(client.AnalyzeImage("aGVsbG8=", "qwen3-vl:4b", "Only the style.").has_value());
  EXPECT_EQ(main.RequestsTo("/api/generate").back().Json()["prompt"], "Only the style.");

  auto optimized = client.OptimizePrompt("a cat", "gnokit/improve-prompt");
  ASSERT_TRUE(optimized.has_value());
  EXPECT_EQ(*optimized,
            "a cat, highly detailed, soft natural light, shallow depth of field, 35mm photograph");
  EXPECT_EQ(std::string(kOptimizeInstruction).size(), 154u);
  // The prompt is the instruction, one newline and then the user's text. The tabs and newlines
  // inside the instruction are part of it and are escaped in the JSON.
  EXPECT_EQ(
      LastBody("/api/generate"),
      R"({"keep_alive":"2h","model":"gnokit/improve-prompt","prompt":"Optimize the following image generation )"
      R"(prompt. \n\tRespond ONLY with the optimized prompt text. \n\tDo not use markdown, prefixes, suffixes, )"
      R"(or explanations.\na cat","stream":false})");

  auto translated = client.TranslatePrompt("eine Katze", "translategemma:4b");
  ASSERT_TRUE(translated.has_value());
  EXPECT_EQ(*translated, "eine Katze");
  EXPECT_EQ(std::string(kTranslateInstruction).size(), 184u);
  EXPECT_EQ(main.RequestsTo("/api/generate").back().Json()["prompt"],
            std::string(kTranslateInstruction) + "\neine Katze");

  // An empty prompt together with num_predict 0 gives the server nothing to produce, while
  // keep_alive asks it to hold the loaded model for two hours.
  ASSERT_TRUE(client.PreloadModel("qwen3-vl:4b").has_value());
  EXPECT_EQ(
      LastBody("/api/generate"),
      R"({"keep_alive":"2h","model":"qwen3-vl:4b","options":{"num_predict":0},"prompt":"","stream":false})");

  auto show = client.GetModelInfo("qwen3-vl:4b");
  ASSERT_TRUE(show.has_value());
  EXPECT_EQ(LastBody("/api/show"), R"({"model":"qwen3-vl:4b"})");
  EXPECT_EQ(show->Capabilities,
            (std::vector<std::string>{"completion", "vision", "tools", "thinking"}));
  EXPECT_EQ(show->Details.Family, "qwen3vl");
  // Same path and same kind of answer as GetModelInfo, but the model travels under "name" instead
  // of "model". The two bodies must not be merged into one.
  ASSERT_TRUE(client.ShowModel("qwen3-vl:4b").has_value());
  EXPECT_EQ(LastBody("/api/show"), R"({"name":"qwen3-vl:4b"})");

  // nullptr becomes an empty std::function, so this also checks that a pull without a progress
  // callback completes instead of throwing std::bad_function_call.
  ASSERT_TRUE(client.PullModel(core::Context::Background(), "llava:7b", nullptr).has_value());
  auto pull = main.RequestsTo("/api/pull").back();
  EXPECT_EQ(pull.body, R"({"model":"llava:7b","stream":true})");
  EXPECT_EQ(pull.Header("Content-Type"), "application/json");

  ASSERT_TRUE(client.ListModels().has_value());
  // A GET carries neither a body nor a Content-Type, unlike the POST requests above.
  auto tags = main.RequestsTo("/api/tags").back();
  EXPECT_FALSE(tags.HasHeader("Content-Type"));
  EXPECT_TRUE(tags.body.empty());
}

// The error has no code in front, so it is one of the plain errors. The empty request list shows
// that the switch is checked before anything is sent.
TEST_F(OllamaClientTest, AnalysisDisabledSendsNothing) {
  Configure([](config::Config& c) { c.EnableAnalysis = false; });
  auto got = Make().AnalyzeImage("aGVsbG8=", "qwen3-vl:4b", "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "image analysis is disabled");
  EXPECT_TRUE(main.Requests().empty());
}

TEST_F(OllamaClientTest, BaseURLForms) {
  const std::string port = std::to_string(main.Port());
  struct Case {
    std::string base;
    std::string path;  // as the server saw it; empty: refused before sending
  };
  // Exactly one trailing slash is dropped before the path is added: "/" gives "/api/version", but
  // "//" leaves one slash over and gives "//api/version". A leading space, a space in the path and
  // a scheme other than HTTP are refused before sending, not repaired.
  const Case cases[] = {
      {main.URL(), "/api/version"},
      {main.URL() + "/", "/api/version"},
      {main.URL() + "//", "//api/version"},
      {" " + main.URL(), ""},
      {"http://127.0.0.1:" + port + "/x y", ""},
      {"gopher://127.0.0.1:" + port, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // Needed because both branches below count requests, and the earlier cases used the same
    // server.
    main.ClearRequests();
    Configure([&](config::Config& cfg) { cfg.OllamaURL = c.base; });
    auto got = Make().Ping();
    if (c.path.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Text().starts_with("failed to create request: "))
          << got.error().Text();
      EXPECT_TRUE(main.Requests().empty());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      ASSERT_EQ(main.Requests().size(), 1u);
      EXPECT_EQ(main.Requests()[0].path, c.path);
    }
  }
  // With no URL at all the failure is a plain error with its own text. PullModel is checked next
  // to ListModels because it puts its own prefix on many other failures, but not on this one.
  Configure([&](config::Config& cfg) { cfg.OllamaURL = ""; });
  EXPECT_EQ(Make().ListModels().error().Text(), "Ollama API URL is not configured");
  EXPECT_EQ(Make().PullModel(core::Context::Background(), "m", nullptr).error().Text(),
            "Ollama API URL is not configured");
}

// Compares the full error text, so the code, the message and the attached detail are all fixed.
// Some failures are plain errors without a code, such as an answer that ends without an image.
TEST_F(OllamaClientTest, GenerateImageErrorMappings) {
  const std::string text100(100, 't');
  // 97 plus 4 makes 101 bytes, one over the limit. The expected text keeps the first 97 and adds
  // three dots, so the cut form is 100 bytes long; "vwxy" makes a cut at the wrong place visible.
  const std::string text101 = std::string(97, 'u') + "vwxy";
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::string model;
    std::string text;  // the error's full text
  };
  // The status does not settle the outcome: an "error" field fails the call even with status 200
  // and "done" set. A 200 answer without an image is told apart by its text, since returned text
  // leads to the message about the model, while no text leads to "empty image data". Progress
  // lines with no final line end in that same message.
  const Case cases[] = {
      {"non-200", Fault{.status = 500, .body = R"({"error":"out of memory"})"}, "x/z-image-turbo",
       R"([ERR_OLLAMA_RESPONSE] Ollama API error during generation: {"error":"out of memory"})"},
      {"400 without the removal text",
       Fault{.status = 400, .body = R"({"error":"width and height must be <= 4096"})"},
       "x/z-image-turbo",
       R"([ERR_OLLAMA_RESPONSE] Ollama API error during generation: {"error":"width and height must be <= 4096"})"},
      {"undecodable", Fault{.kind = FaultKind::kGarbage}, "x/z-image-turbo",
       "[ERR_OLLAMA_DECODE] failed to decode generation response: <html><body>502 Bad "
       "Gateway</body></html>\x01\x02 not json"},
      {"invalid base64", Fault{.kind = FaultKind::kInvalidBase64}, "x/z-image-turbo",
       "[ERR_OLLAMA_DECODE] Ollama API returned invalid image data"},
      {"done without image", Fault{.kind = FaultKind::kDoneNoImage}, "x/z-image-turbo",
       "Ollama API returned empty image data"},
      {"server error field",
       Fault{.status = 200, .body = R"({"error":"model crashed","done":true})"}, "x/z-image-turbo",
       "[ERR_OLLAMA_RESPONSE] model crashed"},
      {"error line after progress lines", Fault{.kind = FaultKind::kErrorLine}, "x/z-image-turbo",
       "[ERR_OLLAMA_RESPONSE] llama runner process has terminated: signal: killed"},
      {"progress lines only", Fault{.status = 200, .body = "{\"completed\":1,\"total\":2}\n"},
       "x/z-image-turbo",
       "Ollama API returned empty image data"},
      {"text of 100 bytes stays whole",
       Fault{.status = 200, .body = nlohmann::json{{"response", text100}}.dump()}, "m",
       "model 'm' does not appear to support image generation directly (returned text: " + text100 +
           ")"},
      {"text of 101 bytes is cut",
       Fault{.status = 200, .body = nlohmann::json{{"response", text101}}.dump()}, "m",
       "model 'm' does not appear to support image generation directly (returned text: " +
           std::string(97, 'u') + "...)"},
      {"dropped connection", Fault{.kind = FaultKind::kDrop}, "x/z-image-turbo",
       "[ERR_OLLAMA_CONNECT] failed to connect to Ollama API: POST \"" + main.URL() +
           "/api/generate\": Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's fault, so the answer below comes from this case's fault and
    // nothing else.
    main.ClearFaults();
    if (c.fault) main.AddFault("/api/generate", *c.fault);
    auto got = Make().GenerateImage("p", c.model, 64, 64, 0, -1);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

// Checks at which stage a request fails. Nothing received counts as a connection failure, an
// answer that has begun but cannot be finished as a read failure, and a complete answer that makes
// no sense as a decoding failure.
TEST_F(OllamaClientTest, TimeLimitsAndUnreachableServers) {
  // Shortens just the two limits this test exercises, generation and tags; the other operations
  // keep their defaults.
  Limits shortLimits;
  shortLimits.generation = 300ms;
  shortLimits.tags = 300ms;
  struct Case {
    const char* name;
    Fault fault;
    std::string image_message, list_message;  // the code follows from the message
  };
  // In the drip case the answer has started when the 300 ms run out, so it is a read failure and
  // not a connection failure. The 9 MiB body gives two different results: the model list stops
  // reading at its cap, while the image request reads it whole and then finds that it is not a
  // valid answer.
  const Case cases[] = {
      {"hang before the answer",
       {.kind = FaultKind::kHang},
       "failed to connect to Ollama API",
       "failed to connect to Ollama API"},
      {"slow drip past the limit",
       {.kind = FaultKind::kSlowDrip, .delay = 50ms, .size = 1},
       "failed to read response body",
       "failed to read response body"},
      {"truncated body",
       {.kind = FaultKind::kTruncate, .size = 20},
       "failed to read response body",
       "failed to read response body"},
      // 9 MiB is over the 8 MiB cap of a model list, well under the 256 MiB of an image.
      {"gigantic body",
       {.kind = FaultKind::kHuge, .size = 9u << 20},
       "failed to decode generation response",
       "failed to read response body"},
  };
  // Derives the code from the message, so a row cannot pair a message with the wrong code. A text
  // that matches neither prefix counts as a decoding failure.
  auto codeOf = [](const std::string& message) {
    return message.starts_with("failed to connect") ? "ERR_OLLAMA_CONNECT"
           : message.starts_with("failed to read")  ? "ERR_OLLAMA_RESPONSE"
                                                    : "ERR_OLLAMA_DECODE";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main.ClearFaults();
    main.ReleaseHangs();
    main.AddFault("/api/generate", c.fault);
    main.AddFault("/api/tags", c.fault);
    Client client = Make(shortLimits);
    // The two calls run one after the other with 300 ms each, which is where the 600 ms in the
    // bound below come from.
    auto start = std::chrono::steady_clock::now();
    auto image = client.GenerateImage("p", "x/z-image-turbo", 64, 64, 0, -1);
    auto list = client.ListModels();
    // Generous: the point is that nothing waits for a hang, not how fast a loaded machine is.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms + 30s);
    ASSERT_FALSE(image.has_value());
    ASSERT_FALSE(list.has_value());
    // The error text can carry the received body, which is megabytes long in the last case, so the
    // failure output is cut to 300 bytes.
    EXPECT_EQ(Code(image.error()), codeOf(c.image_message)) << image.error().Text().substr(0, 300);
    // Compares the Message field because Text() adds the code and details that vary, such as the
    // URL or the body.
    EXPECT_EQ(FindAppError(image.error())->Message, c.image_message);
    EXPECT_EQ(Code(list.error()), codeOf(c.list_message)) << list.error().Text().substr(0, 300);
    EXPECT_EQ(FindAppError(list.error())->Message, c.list_message);
  }
  main.ReleaseHangs();
  // Nothing is expected to listen on port 1, so the connection is refused at once. Ping must
  // report that as an error, unlike a server that answers with a bad status, for which it returns
  // false.
  Configure([](config::Config& cfg) { cfg.OllamaURL = "http://127.0.0.1:1"; });
  auto refused = Make().Ping();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Code(refused.error()), "ERR_OLLAMA_CONNECT");
}

// Shows that the operations word their failures differently and attach different details; callers
// or logs may depend on these texts, so they are fixed in full.
TEST_F(OllamaClientTest, OtherOperationErrorMappings) {
  struct Case {
    const char* name;
    const char* path;
    Fault fault;
    std::function<Result<>(const Client&)> call;
    std::string text;
  };
  // Discards the value and keeps the error, so calls with different result types fit the one
  // std::function type in the table. PreloadModel already returns Result<> and is used without it.
  auto drop = [](auto r) -> Result<> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The details differ by operation: a failed preload names the status without the body, the model
  // list and GetModelInfo give both, and ShowModel returns a plain "status 404". In the analysis
  // decode case the body is valid JSON, but "response" is a number instead of a string, which
  // counts as undecodable.
  const Case cases[] = {
      {"analysis status",
       "/api/generate",
       {.status = 500, .body = "boom"},
       [&](const Client& c) { return drop(c.AnalyzeImage("aGk=", "qwen3-vl:4b", "")); },
       "[ERR_OLLAMA_RESPONSE] Ollama API returned error during analysis: boom"},
      {"analysis decode",
       "/api/generate",
       {.status = 200, .body = "{\"response\": 5}"},
       [&](const Client& c) { return drop(c.AnalyzeImage("aGk=", "qwen3-vl:4b", "")); },
       "[ERR_OLLAMA_DECODE] failed to decode analysis response: {\"response\": 5}"},
      {"optimisation status",
       "/api/generate",
       {.status = 404, .body = R"({"error":"model 'm' not found"})"},
       [&](const Client& c) { return drop(c.OptimizePrompt("p", "m")); },
       R"([ERR_OLLAMA_RESPONSE] Ollama API error during prompt optimization: {"error":"model 'm' not found"})"},
      {"translation decode",
       "/api/generate",
       {.kind = FaultKind::kGarbage},
       [&](const Client& c) { return drop(c.TranslatePrompt("p", "m")); },
       "[ERR_OLLAMA_DECODE] failed to decode translation response: <html><body>502 Bad "
       "Gateway</body></html>\x01\x02 not json"},
      {"preload status",
       "/api/generate",
       {.status = 503, .body = "busy"},
       [&](const Client& c) { return c.PreloadModel("m"); },
       "[ERR_OLLAMA_RESPONSE] Ollama API returned non-OK status for preload: status: 503"},
      {"show status",
       "/api/show",
       {.status = 404, .body = R"({"error":"model 'm' not found"})"},
       [&](const Client& c) { return drop(c.GetModelInfo("m")); },
       R"([ERR_OLLAMA_MODEL] ollama API returned error status for model info: status: 404, body: {"error":"model 'm' not found"})"},
      {"older show status",
       "/api/show",
       {.status = 404, .body = "x"},
       [&](const Client& c) { return drop(c.ShowModel("m")); },
       "status 404"},
      {"list status",
       "/api/tags",
       {.status = 500, .body = "x"},
       [&](const Client& c) { return drop(c.ListModels()); },
       "[ERR_OLLAMA_RESPONSE] Ollama API returned non-OK status for model list: status: 500, body: "
       "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main.ClearFaults();
    main.AddFault(c.path, c.fault);
    auto got = c.call(Make());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
  main.ClearFaults();
  main.AddFault("/api/tags", {.kind = FaultKind::kGarbage});
  auto list = Make().ListModels();
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().Text().starts_with(
      "[ERR_OLLAMA_DECODE] failed to decode model list response: "));
  main.ClearFaults();
  // The fault applies once. The first Ping therefore sees a 404 and gives false, which is a result
  // and not an error, and the second reaches the normal answer and gives true, so the client has
  // not remembered the earlier failure.
  main.AddFault("/api/version", {.status = 404, .body = "404 page not found", .times = 1});
  auto ping = Make().Ping();
  ASSERT_TRUE(ping.has_value());
  EXPECT_FALSE(*ping);
  EXPECT_TRUE(*Make().Ping());
}

// A server without image generation gets its own code and a message naming the version that
// removed it and v0.32.5, the last that had it. The server's own words stay in DebugInfo. A 400
// with some other text remains an ordinary ERR_OLLAMA_RESPONSE, as GenerateImageErrorMappings
// checks.
TEST_F(OllamaClientTest, ImageGenerationRemovedFromTheServer) {
  main.SetGeneration(OllamaGeneration::kV0_32_6);
  auto got = Make().GenerateImage("p", "x/z-image-turbo", 64, 64, 0, -1);
  ASSERT_FALSE(got.has_value());
  const auto* app = FindAppError(got.error());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Code, apperrors::ErrorCode::kOllamaModel);
  EXPECT_NE(app->Message.find("removed in v0.32.6"), std::string::npos);
  EXPECT_NE(app->Message.find("v0.32.5"), std::string::npos);
  EXPECT_EQ(app->DebugInfo, R"({"error":"image generation models are not currently supported"})");
  EXPECT_EQ(app->Op, "/api/generate");
}

// Runs the same calls against four server generations. The only differences allowed are whether
// images can be made and whether the model list includes capabilities.
TEST_F(OllamaClientTest, CompatibilityWithEachServerGeneration) {
  struct Case {
    OllamaGeneration generation;
    bool generates;
    bool capabilities_in_list;
  };
  const Case cases[] = {
      {OllamaGeneration::kV0_14, true, false},
      {OllamaGeneration::kV0_20, true, false},
      {OllamaGeneration::kV0_32_5, true, true},
      {OllamaGeneration::kV0_32_6, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fakes::FakeOllama::VersionOf(c.generation));
    main.SetGeneration(c.generation);
    Client client = Make();
    EXPECT_TRUE(*client.Ping());
    auto models = client.ListModelsDetailed();
    ASSERT_TRUE(models.has_value());
    ASSERT_EQ(models->size(), 4u);
    EXPECT_EQ(models->front().Name, "x/z-image-turbo:latest");
    // An older server leaves the capabilities out of its list; the client must accept that and
    // return an empty list instead of failing to decode.
    EXPECT_EQ(models->front().Capabilities.empty(), !c.capabilities_in_list);
    EXPECT_EQ(models->front().Details.ParameterSize, "6B");
    auto image = client.GenerateImage("a lake", "x/z-image-turbo", 96, 64, 4, 7);
    EXPECT_EQ(image.has_value(), c.generates) << (image ? "" : image.error().Text());
    if (image) {
      auto png = core::Base64Decode(image->first);
      EXPECT_EQ(fakes::PngSize(std::string(png->begin(), png->end())), std::make_pair(96, 64));
    }
    // Text, analysis, preload and model info must work on each generation, including the one that
    // refuses images. Preloading the image model succeeds there too, so a successful preload does
    // not prove that the model can generate.
    EXPECT_TRUE(client.OptimizePrompt("a lake", "gnokit/improve-prompt").has_value());
    EXPECT_TRUE(client.AnalyzeImage("aGk=", "qwen3-vl:4b", "").has_value());
    EXPECT_TRUE(client.PreloadModel("x/z-image-turbo").has_value());
    EXPECT_TRUE(client.GetModelInfo("translategemma:4b").has_value());
  }
}

TEST_F(OllamaClientTest, PullReportsProgress) {
  std::vector<PullProgressEvent> events;
  auto collect = [&](const PullProgressEvent& e) { events.push_back(e); };
  ASSERT_TRUE(Make().PullModel(core::Context::Background(), "llava:7b", collect).has_value());
  ASSERT_GT(events.size(), 10u);
  // Progress lines without a total have a percentage of 0, so nothing is divided by zero. The
  // final "success" event also has a total of 0 but reports 100, which means that the value comes
  // from the status and not from the counts.
  EXPECT_EQ(events.front(), (PullProgressEvent{"llava:7b", "pulling manifest", 0, 0, 0, "", ""}));
  EXPECT_EQ(events.back(), (PullProgressEvent{"llava:7b", "success", 100, 0, 0, "", ""}));
  bool quarter = false;
  for (const auto& e : events) {
    if (e.Total > 0) {
      EXPECT_DOUBLE_EQ(e.Percent, static_cast<double>(e.Completed) / e.Total * 100);
    }
    // 1,175,000,000 of 4,700,000,000 is exactly 25 percent. The total is larger than a 32-bit
    // integer can hold, so this also fails if the counts are narrowed on the way.
    if (e.Total == 4'700'000'000 && e.Completed == 1'175'000'000) quarter = e.Percent == 25;
    EXPECT_EQ(e.Model, "llava:7b");
  }
  EXPECT_TRUE(quarter);
  EXPECT_NE(std::find(main.ModelNames().begin(), main.ModelNames().end(), "llava:7b"),
            main.ModelNames().end());
}

// Separates failures the server reports inside the stream, which reach both the callback and the
// returned error, from a bad status or a broken stream, which show up just in the returned error.
TEST_F(OllamaClientTest, PullFailures) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::string model;
    std::string error;
    std::string last_event_error;  // empty: the last event is no error event
  };
  // A line that is not valid JSON is skipped and the pull goes on, but a line over 64 KiB (65536
  // bytes) ends it. An unknown model needs no fault, since the fake itself answers with an error
  // line.
  const Case cases[] = {
      {"invalid lines are skipped", Fault{.kind = FaultKind::kInvalidLines}, "llava:7b", "", ""},
      {"stream error line", Fault{.kind = FaultKind::kErrorLine, .body = "max retries exceeded"},
       "llava:7b", "ollama pull stream error for model llava:7b: max retries exceeded",
       "max retries exceeded"},
      {"unknown model", std::nullopt, "nope:1b",
       "ollama pull stream error for model nope:1b: pull model manifest: file does not exist",
       "pull model manifest: file does not exist"},
      {"line over 64 KiB", Fault{.kind = FaultKind::kLongLine}, "llava:7b",
       "ollama pull failed for model llava:7b: [ERR_OLLAMA_RESPONSE] failed to read response "
       "body: POST \"" + main.URL() + "/api/pull\": line longer than 65536 bytes",
       ""},
      {"non-200", Fault{.status = 500, .body = R"({"error":"disk full"})"}, "llava:7b",
       "ollama pull returned non-200 status: 500", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main.ClearFaults();
    if (c.fault) main.AddFault("/api/pull", *c.fault);
    std::vector<PullProgressEvent> events;
    auto got = Make().PullModel(core::Context::Background(), c.model,
                                [&](const PullProgressEvent& e) { events.push_back(e); });
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(events.back().Status, "success");
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
    if (!c.last_event_error.empty()) {
      ASSERT_FALSE(events.empty());
      // The error event carries the server's bare text, while the returned error puts the model's
      // name in front of it. Percentage and counts are back at 0, so a progress display must not
      // read them as progress.
      EXPECT_EQ(events.back(),
                (PullProgressEvent{c.model, "error", 0, 0, 0, "", c.last_event_error}));
    } else if (!events.empty()) {
      // Ordinary progress may have arrived before the failure, so events are allowed here; what
      // must not appear is an error event the server did not send.
      EXPECT_NE(events.back().Status, "error");
    }
  }
}

// The client's own context has no deadline and its pull limit is two hours, so what ends the
// endless stream after 300 ms is the context passed to the call.
TEST_F(OllamaClientTest, PullEndsWithItsContext) {
  main.AddFault("/api/pull", {.kind = FaultKind::kEndless, .delay = 5ms});
  auto ctx = core::Context::WithTimeout(core::Context::Background(), 300ms);
  int events = 0;
  auto got = Make().PullModel(ctx, "llava:7b", [&](const PullProgressEvent&) { ++events; });
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("ollama pull failed for model llava:7b: "))
      << got.error().Text();
  // The cause has to stay recognisable under the added prefix, so that a caller can tell an
  // expired deadline from a failed download.
  EXPECT_TRUE(IsDeadlineExceeded(got.error()));
  // With about 5 ms between lines there is time for dozens of events; asking for more than two
  // leaves room for a slow machine. It shows that lines are delivered while the stream is still
  // open, since this one has no end.
  EXPECT_GT(events, 2);
}

TEST_F(OllamaClientTest, StreamsProgressLinesAndTakesOneJsonAnswerToo) {
  const std::string image = core::Base64Encode(fakes::PhotoLikePng(16, 16, "p", 1));
  const nlohmann::json single = {{"model", "x/z-image-turbo"}, {"done", true}, {"image", image}};
  struct Case {
    const char* name;
    OllamaGeneration generation;
    std::optional<Fault> fault;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  };
  // Three steps give the progress pairs 1/3, 2/3 and 3/3, in that order. dump(2) spreads the
  // single object over several lines that are not complete JSON objects by themselves, so the
  // client has to put them together again; an answer like that reports no progress.
  const Case cases[] = {
      {"v0.14 streams always", OllamaGeneration::kV0_14, {}, {{1, 3}, {2, 3}, {3, 3}}},
      {"v0.32.5 streamed", OllamaGeneration::kV0_32_5, {}, {{1, 3}, {2, 3}, {3, 3}}},
      {"one JSON answer", OllamaGeneration::kV0_20,
       Fault{.status = 200, .body = single.dump()}, {}},
      {"one JSON answer over several lines", OllamaGeneration::kV0_20,
       Fault{.status = 200, .body = single.dump(2)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main.SetGeneration(c.generation);
    main.ClearFaults();
    if (c.fault) main.AddFault("/api/generate", *c.fault);
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    auto got = Make().GenerateImage("p", "x/z-image-turbo", 16, 16, 3, 5,
                                    [&](std::int64_t done, std::int64_t total) {
                                      seen.emplace_back(done, total);
                                    });
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(core::Base64Decode(got->first));
    EXPECT_EQ(seen, c.progress);
  }
}

// The picture sits in the last object of the stream, after the progress lines, and its size proves
// that the right one was taken. The second half ends the stream with a "done" line that has no
// image, which must be an error and not an empty result.
TEST_F(OllamaClientTest, ReadsTheLastObjectOfAnNdjsonImageAnswer) {
  main.SetGeneration(OllamaGeneration::kV0_14);
  auto got = Make().GenerateImage("p", "x/z-image-turbo", 32, 32, 3, -1);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  auto png = core::Base64Decode(got->first);
  EXPECT_EQ(fakes::PngSize(std::string(png->begin(), png->end())), std::make_pair(32, 32));

  main.AddFault("/api/generate", {.kind = FaultKind::kDoneNoImage});
  auto empty = Make().GenerateImage("p", "x/z-image-turbo", 32, 32, 3, -1);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "Ollama API returned empty image data");
}

}  // namespace
}  // namespace brishka::ollama

namespace brishka::ollama {
namespace {

// A count that no integer holds is a decoding error, not a conversion with an
// undefined result.
TEST(OllamaTypesTest, NumbersNoIntegerHoldsAreRefused) {
  // The exponent makes both values floating-point numbers far outside the 64-bit range of roughly
  // 9.2e18 either way. Both signs and both fields are tried so that neither bound check can be
  // missing.
  for (const char* text : {R"({"status":"x","total":1e300})", R"({"status":"x","completed":-1e300})"})
    EXPECT_THROW(nlohmann::json::parse(text).get<PullStreamResponse>(), std::exception) << text;
  // The parser also stores 1e3 as a floating-point number, yet it fits and becomes 1000. Refusing
  // floating-point input altogether would therefore be too strict.
  auto fine = nlohmann::json::parse(R"({"status":"x","total":1e3,"completed":5})").get<PullStreamResponse>();
  EXPECT_EQ(fine.Total, 1000);
  EXPECT_EQ(fine.Completed, 5);
}

}  // namespace
}  // namespace brishka::ollama

namespace brishka::ollama {
namespace {

// The cases sit on both sides of each boundary: 0.14.2 and 0.14.3, 0.32.5 and 0.32.6. 1.0.0 shows
// that the parts are compared from the left, as its minor and patch numbers are lower than those
// of 0.32.6. A suffix such as "-rc1" does not matter, but "0.32" lacks its third part and counts
// as unreadable.
TEST(OllamaVersionsTest, ImageGenerationByVersion) {
  const std::pair<const char*, ImageGeneration> cases[] = {
      {"0.14.2", ImageGeneration::kUnknown},    {"0.14.3", ImageGeneration::kAvailable},
      {"v0.32.5", ImageGeneration::kAvailable}, {"0.32.6", ImageGeneration::kRemoved},
      {"0.33.0-rc1", ImageGeneration::kRemoved}, {"1.0.0", ImageGeneration::kRemoved},
      {"", ImageGeneration::kUnknown},          {"0.32", ImageGeneration::kUnknown},
      {"latest", ImageGeneration::kUnknown},
  };
  for (const auto& [version, want] : cases) EXPECT_EQ(ImageGenerationOf(version), want) << version;
}

}  // namespace
}  // namespace brishka::ollama
