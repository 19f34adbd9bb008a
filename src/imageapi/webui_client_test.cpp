/*
 * Runs WebUIClient against a FakeWebUI server. The fixture owns the server, and Make builds a new
 * client aimed at its URL for each call, so a client is not carried from one picture to the next.
 * A test first scripts the server (step time, faults, required key), then calls GenerateImage or
 * ListModels, and last checks both the result and what the server recorded. The table tests call
 * Reset at the top of each case, ahead of that case's own script.
 */
#include "imageapi/webui_client.h"

#include <gtest/gtest.h>

#include <future>

#include "core/base64.h"
#include "fake_png.h"
#include "fake_webui.h"
#include "imageapi/progress_log_for_tests.h"

namespace brishka::imageapi {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;
using nlohmann::json;

class WebUIClientTest : public ::testing::Test {
 protected:
  fakes::FakeWebUI server;
  // The 5 ms interval is far below the 50 ms step time used by the progress and cancel tests, so a
  // running picture is polled several times per step. The 30 s timeout is there to end a stuck
  // test, not to be reached.
  WebUIOptions fast = {.timeout = 30s, .progress_interval = 5ms, .request_timeout = 5s};
  WebUIClient Make(WebUIOptions options) {
    return WebUIClient(core::Context::Background(), server.URL(), "", options);
  }
  WebUIClient Make() { return Make(fast); }
  // Leaves model and negative_prompt unset. Tests that need a longer run overwrite steps on the
  // returned value.
  static PictureRequest Request(std::int64_t seed) {
    return {.prompt = "a lake at dawn", .width = 64, .height = 64, .steps = 3, .seed = seed};
  }
};

// Compares the body as an exact string, so the order of the keys counts as well as their values.
// The first case shows the "openai/" prefix being dropped from the model before it is sent, and
// its seed, 4294967295, is too large for a signed 32-bit integer. In the second case the unset
// fields are left out of the body, and so is the whole override_settings pair, while batch_size
// and n_iter are still sent.
TEST_F(WebUIClientTest, SendsTheSettingsAndTheModelOfThisPicture) {
  server.SetStepTime(0ms);
  struct Case {
    const char* name;
    PictureRequest request;
    std::string body;
    std::string model_used;
  };
  const Case cases[] = {
      {"everything",
       {.prompt = "a fox",
        .negative_prompt = "fog",
        .model = "openai/sd_xl_base_1.0 [31e35c80fc]",
        .width = 96,
        .height = 64,
        .steps = 2,
        .seed = 4294967295},
       R"({"prompt":"a fox","negative_prompt":"fog","width":96,"height":64,"steps":2,"seed":4294967295,"batch_size":1,"n_iter":1,"override_settings":{"sd_model_checkpoint":"sd_xl_base_1.0 [31e35c80fc]"},"override_settings_restore_afterwards":true})",
       "sd_xl_base_1.0"},
      {"the server's defaults and model",
       {.prompt = "a fox", .steps = 1, .seed = 0},
       R"({"prompt":"a fox","steps":1,"seed":0,"batch_size":1,"n_iter":1})",
       "v1-5-pruned-emaonly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    auto picture = Make().GenerateImage(c.request, core::Context::Background(), {});
    ASSERT_TRUE(picture.has_value()) << picture.error().Text();
    EXPECT_EQ(picture->seed, c.request.seed);
    auto sent = server.RequestsTo("/sdapi/v1/txt2img");
    // Must be an ASSERT: sent[0] below would read past the end of an empty vector.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
    ASSERT_EQ(server.Generated().size(), 1u);
    EXPECT_EQ(server.Generated()[0].model, c.model_used);
  }
}

TEST_F(WebUIClientTest, ReturnsTheSeedTheServerReports) {
  const std::string image = core::Base64Encode(fakes::PhotoLikePng(8, 8, "x", 1));
  // The info argument is either a string holding dumped JSON or a JSON object, and both shapes
  // have to be understood. Each answer also carries a seed of -1 under "parameters", which must
  // not turn up as the result.
  auto answer = [&](const json& info) {
    return json{{"images", json::array({image})}, {"parameters", {{"seed", -1}}}, {"info", info}}
        .dump();
  };
  struct Case {
    const char* name;
    std::string body;
    std::int64_t seed;
  };
  // All cases ask for seed 5. With seed 99 and all_seeds [98] the result is 99, so "seed" wins;
  // with all_seeds [98, 99] alone it is the first entry, 98. An empty info or a seed of -1 falls
  // back to the requested 5.
  const Case cases[] = {
      {"info's seed", answer(json{{"seed", 99}, {"all_seeds", json::array({98})}}.dump()), 99},
      {"all_seeds only", answer(json{{"all_seeds", json::array({98, 99})}}.dump()), 98},
      {"info as an object", answer(json{{"seed", 77}}), 77},
      {"empty info (sd-server)", answer(""), 5},
      {"a seed out of range", answer(json{{"seed", -1}}.dump()), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    // A fault with status 200 and a body serves as a canned successful answer here.
    server.AddFault("/sdapi/v1/txt2img", {.status = 200, .body = c.body});
    auto picture = Make().GenerateImage(Request(5), core::Context::Background(), {});
    ASSERT_TRUE(picture.has_value()) << picture.error().Text();
    EXPECT_EQ(picture->seed, c.seed);
  }
}

TEST_F(WebUIClientTest, TheSameSeedMakesTheSameBytes) {
  server.SetStepTime(0ms);
  auto a = Make().GenerateImage(Request(42), core::Context::Background(), {});
  auto b = Make().GenerateImage(Request(42), core::Context::Background(), {});
  // Without a second seed the equality check would also pass for a server that sends one fixed
  // picture.
  auto other = Make().GenerateImage(Request(43), core::Context::Background(), {});
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->base64, b->base64);
  EXPECT_NE(a->base64, other->base64);
}

TEST_F(WebUIClientTest, ReportsTheStepsWhileThePictureRuns) {
  server.SetStepTime(50ms);
  ProgressLog log;
  PictureRequest request = Request(1);
  // 20 steps of 50 ms take about a second, long enough for more than one report.
  request.steps = 20;
  auto picture = Make().GenerateImage(request, core::Context::Background(), log.Callback());
  ASSERT_TRUE(picture.has_value()) << picture.error().Text();
  auto reports = log.Reports();
  // Two reports are the least that give the loop a pair to compare.
  ASSERT_GE(reports.size(), 2u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].total, 20);
    EXPECT_FALSE(reports[i].queue_position.has_value());
    if (i > 0) {
      // Strictly greater: many polls land on the same step, and a repeated step must not be
      // reported again.
      EXPECT_GT(reports[i].step, reports[i - 1].step);
    }
  }

  // A server without the progress route is asked once, then no more; the picture still
  // comes.
  server.SetProgressRoute(false);
  // Drops the progress polls of the first picture, which would otherwise count towards the limit
  // of one below.
  server.ClearRequests();
  ProgressLog none;
  ASSERT_TRUE(Make().GenerateImage(request, core::Context::Background(), none.Callback()));
  EXPECT_TRUE(none.Reports().empty());
  EXPECT_LE(server.RequestsTo("/sdapi/v1/progress").size(), 1u);
}

TEST_F(WebUIClientTest, CancelInterruptsTheServer) {
  server.SetStepTime(50ms);
  ProgressLog log;
  const auto job = core::Context::WithCancel(core::Context::Background());
  PictureRequest request = Request(1);
  // 200 steps of 50 ms would run for about 10 s, so the cancel arrives long before the picture is
  // done.
  request.steps = 200;
  // GenerateImage blocks, so it runs on another thread while this one cancels. The lambda holds
  // references to request, job and log; the future is declared after them, so on an early return
  // its destructor waits for the task while they still exist.
  auto call = std::async(std::launch::async,
                         [&] { return Make().GenerateImage(request, job, log.Callback()); });
  ASSERT_TRUE(log.WaitForReports(1));  // the server is generating our picture
  job.Cancel();
  auto got = call.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(IsCanceled(got.error()));
  EXPECT_EQ(got.error().Text(), "picture cancelled; interrupted on the server: context canceled");
  auto interrupts = server.Interrupts();
  ASSERT_EQ(interrupts.size(), 1u);
  EXPECT_TRUE(interrupts[0].running);
  // A step below 200 shows that the interrupt reached a picture still in progress.
  EXPECT_LT(interrupts[0].at_step, 200);
}

TEST_F(WebUIClientTest, FailuresSayWhatWentWrong) {
  server.SetStepTime(0ms);
  const std::string path = "/sdapi/v1/txt2img";
  struct Case {
    const char* name;
    std::function<void()> script;
    PictureRequest request;
    std::string error;  // the start of the error's text
    WebUIOptions options;
  };
  // The order matters: the interrupt count after the loop belongs to the last case, the one that
  // times out, so a new case goes before it. There the 300 ms timeout is shorter than the 5 s
  // request_timeout and is the limit that ends the call. In the case over the cap, the body is
  // 2097152 bytes against a cap of 1048576.
  const Case cases[] = {
      {"failed generation", [&] { server.FailNext(1, "CUDA out of memory"); }, Request(5),
       "[ERR_OLLAMA_RESPONSE] WebUI server error during generation: OutOfMemoryError: CUDA out "
       "of memory: status: 500",
       fast},
      {"refused settings",
       [] {},
       {.prompt = "p", .width = 32, .height = 32, .seed = 5},
       "[ERR_OLLAMA_RESPONSE] WebUI server error during generation: body: width, height, steps "
       "and batch_size are out of range: status: 422",
       fast},
      {"API switched off", [&] { server.SetApiEnabled(false); }, Request(5),
       "[ERR_OLLAMA_RESPONSE] WebUI server error during generation: Not Found: status: 404", fast},
      {"garbage", [&] { server.AddFault(path, {.kind = FaultKind::kGarbage}); }, Request(5),
       "[ERR_OLLAMA_DECODE] failed to decode WebUI server response", fast},
      {"no image",
       [&] { server.AddFault(path, {.status = 200, .body = R"({"images":[],"info":"{}"})"}); },
       Request(5), "[ERR_OLLAMA_RESPONSE] WebUI server returned no image data", fast},
      {"not base64", [&] { server.AddFault(path, {.kind = FaultKind::kInvalidBase64}); },
       Request(5), "[ERR_OLLAMA_DECODE] WebUI server returned invalid image data", fast},
      {"dropped mid-answer", [&] { server.AddFault(path, {.kind = FaultKind::kDropMidBody}); },
       Request(5), "[ERR_OLLAMA_RESPONSE] failed to read WebUI server response", fast},
      {"body over the cap",
       [&] { server.AddFault(path, {.kind = FaultKind::kHuge, .size = 2u << 20}); },
       Request(5),
       "[ERR_OLLAMA_RESPONSE] failed to read WebUI server response",
       {.timeout = 30s,
        .progress_interval = 5ms,
        .request_timeout = 5s,
        .image_body_cap = 1u << 20}},
      {"no answer in time",
       [&] { server.AddFault(path, {.kind = FaultKind::kHang}); },
       Request(5),
       "[ERR_OLLAMA_CONNECT] failed to connect to WebUI server",
       {.timeout = 300ms, .progress_interval = 5ms, .request_timeout = 5s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    server.SetStepTime(0ms);
    c.script();
    auto got = Make(c.options).GenerateImage(c.request, core::Context::Background(), {});
    // Called only after GenerateImage has returned, so the hang outlasts the client's timeout.
    server.ReleaseHangs();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with(c.error)) << got.error().Text();
    // Running out of time is a failure too, and must stay distinguishable from a cancel by the
    // caller.
    EXPECT_FALSE(IsCanceled(got.error()));
  }
  // A request that ran out of time is stopped on the server: nobody will take its picture.
  EXPECT_EQ(server.Interrupts().size(), 1u);
}

TEST_F(WebUIClientTest, ListsTheCheckpointsAndCarriesTheKey) {
  server.SetRequiredKey("k");
  // The base URL already ends in the API path here, and the client has to accept that form. The
  // listed names carry the "openai/" prefix that GenerateImage takes off again.
  auto models = WebUIClient(core::Context::Background(), server.URL() + "/sdapi/v1", "k")
                    .ListModels(core::Context::Background());
  ASSERT_TRUE(models.has_value()) << models.error().Text();
  EXPECT_EQ(*models, (std::vector<std::string>{"openai/v1-5-pruned-emaonly [6ce0161689]",
                                               "openai/sd_xl_base_1.0 [31e35c80fc]",
                                               "openai/juggernautXL_v9 [c9e3e68f89]"}));
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Bearer k");
}

}  // namespace
}  // namespace brishka::imageapi
