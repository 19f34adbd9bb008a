/*
 * Drives SdCppClient over HTTP against a scriptable fake server owned by the fixture, then
 * compares the returned picture or error with what the server recorded. A test first scripts the
 * server's queue, timing or faults, then makes the call. Where it must act while a picture is
 * pending, GenerateImage runs through std::async and the progress log tells the test thread when
 * the job has reached the wanted state. Table tests share one server across their cases, so they
 * clear or reset it between them.
 */
#include "imageapi/sdcpp_client.h"

#include <gtest/gtest.h>

#include <future>

#include "core/base64.h"
#include "fake_png.h"
#include "fake_sdcpp.h"
#include "httpclient/http_client.h"
#include "imageapi/progress_log_for_tests.h"

namespace brishka::imageapi {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;

// Bytes that do not decode give an empty string, so a bad picture shows up as a failed comparison
// in the caller instead of a read through an empty result.
std::string Decoded(const std::string& b64) {
  auto bytes = core::Base64Decode(b64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// GoogleTest builds a new fixture for each TEST_F, so scripted state and recorded requests never
// pass from one test to another.
class SdCppClientTest : public ::testing::Test {
 protected:
  fakes::FakeSdCpp server;
  // The 10 ms poll keeps the tests quick; the test of the polling rate builds its client directly
  // to get the default interval.
  SdCppClient Make(SdCppOptions options = {
                       .timeout = 30s, .poll_interval = 10ms, .request_timeout = 5s}) {
    return SdCppClient(core::Context::Background(), server.URL(), "", options);
  }
  // Everything but the seed is fixed, so two requests with different seeds differ in nothing else.
  static PictureRequest Request(std::int64_t seed) {
    return {.prompt = "a lake at dawn", .width = 64, .height = 64, .steps = 4, .seed = seed};
  }
};

TEST_F(SdCppClientTest, SendsTheNativeFieldsAndTheSeed) {
  struct Case {
    const char* name;
    PictureRequest request;
    std::string body;
    std::string parameters;  // the PNG's own record of how it was made
  };
  const Case cases[] = {
      {"everything",
       {.prompt = "a <fox>",
        .negative_prompt = "fog",
        .model = "openai/ignored",
        .width = 96,
        .height = 64,
        .steps = 3,
        .seed = 4294967295},
       R"({"prompt":"a \u003cfox\u003e","negative_prompt":"fog","width":96,"height":64,"seed":4294967295,"batch_count":1,"sample_params":{"sample_steps":3},"output_format":"png"})",
       "a <fox>\nNegative prompt: fog\nSteps: 3, Sampler: euler_a, CFG scale: 7, Seed: 4294967295, "
       "Size: 128x64, Model: sd_xl_turbo_1.0_fp16"},
      {"the server's defaults",
       {.prompt = "a fox", .seed = 0},
       R"({"prompt":"a fox","seed":0,"batch_count":1,"output_format":"png"})",
       "a fox\nSteps: 20, Sampler: euler_a, CFG scale: 7, Seed: 0, Size: 512x512, Model: "
       "sd_xl_turbo_1.0_fp16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would find two submissions where exactly one is expected.
    server.ClearRequests();
    auto picture = Make().GenerateImage(c.request, core::Context::Background(), {});
    ASSERT_TRUE(picture.has_value()) << picture.error().Text();
    EXPECT_EQ(picture->seed, c.request.seed);
    EXPECT_EQ(fakes::TextChunk(Decoded(picture->base64), "parameters"), c.parameters);
    auto submitted = server.RequestsTo("/sdcpp/v1/img_gen");
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].body, c.body);
    EXPECT_EQ(submitted[0].Header("Content-Type"), "application/json");
  }
}

TEST_F(SdCppClientTest, TheSameSeedMakesTheSameBytes) {
  auto a = Make().GenerateImage(Request(1234), core::Context::Background(), {});
  auto b = Make().GenerateImage(Request(1234), core::Context::Background(), {});
  auto other = Make().GenerateImage(Request(1235), core::Context::Background(), {});
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->base64, b->base64);
  EXPECT_NE(a->base64, other->base64);
}

TEST_F(SdCppClientTest, ReportsItsPlaceInTheServersQueue) {
  // A stalled server starts no job, so queue positions hold still until the test changes them. The
  // two foreign jobs must be in line before the call for ours to be third.
  server.SetStalled(true);
  server.AddForeignJobs(2);
  ProgressLog log;
  // GenerateImage blocks until the picture ends, so it needs its own thread while this one alters
  // the queue. The log is declared before the future, whose destructor waits for the call, so the
  // callback never outlives it.
  auto call = std::async(std::launch::async, [&] {
    return Make().GenerateImage(Request(7), core::Context::Background(), log.Callback());
  });
  ASSERT_TRUE(log.WaitFor({.queue_position = 3}));
  // Another client's job leaves the line: ours moves up.
  const auto waiting = server.WaitingJobs();
  // Two foreign jobs and ours. Cancelling the first one moves ours from 3 to 2.
  ASSERT_EQ(waiting.size(), 3u);
  httpclient::Request cancel{.method = "POST",
                             .url = server.URL() + "/sdcpp/v1/jobs/" + waiting[0] + "/cancel"};
  ASSERT_EQ(httpclient::Do(cancel, core::Context::Background())->status, 200);
  ASSERT_TRUE(log.WaitFor({.queue_position = 2}));
  // Set before the stall is lifted, so that the released jobs start with no generation time to
  // wait out.
  server.SetGenerationTime(0ms);
  server.SetStalled(false);
  auto picture = call.get();
  ASSERT_TRUE(picture.has_value()) << picture.error().Text();
  auto reports = log.Reports();
  // Just the first two reports are certain: once the stall ends, position 1 or the generating
  // state may pass between two polls unseen.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], PictureProgress{.queue_position = 3});
  EXPECT_EQ(reports[1], PictureProgress{.queue_position = 2});
  for (std::size_t i = 1; i < reports.size(); ++i)  // a report only when something changed
    EXPECT_NE(reports[i], reports[i - 1]);
}

TEST_F(SdCppClientTest, CancelReachesTheServer) {
  struct Case {
    const char* name;
    std::function<void()> script;
    // An empty PictureProgress is the report for a job being generated, which is how the second
    // case recognises that state.
    PictureProgress running;  // reported once the server holds the job so
    std::string was;
    int answered;
    std::string text;
  };
  const Case cases[] = {
      {"while queued",
       [&] { server.SetStalled(true); },
       {.queue_position = 1},
       "queued",
       200,
       "picture cancelled; cancelled on the server: context canceled"},
      {"while generating",
       [&] {
         server.SetStalled(false);
         // Longer than the client's 30 s limit, so the job cannot complete before the cancel
         // arrives.
         server.SetGenerationTime(60s);
       },
       {},
       "generating",
       409,
       "picture cancelled; the server cannot stop a picture it is generating: it finishes it "
       "and the result is dropped: context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    ProgressLog log;
    const auto job = core::Context::WithCancel(core::Context::Background());
    auto call = std::async(std::launch::async,
                           [&] { return Make().GenerateImage(Request(1), job, log.Callback()); });
    // Cancelling before this report could catch the job in another state, and the server's answer
    // (200 or 409) depends on that state.
    ASSERT_TRUE(log.WaitFor(c.running));
    job.Cancel();
    auto got = call.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(IsCanceled(got.error()));
    EXPECT_EQ(got.error().Text(), c.text);
    auto cancels = server.Cancels();
    // Exactly one cancel request may go out, even when the server refuses it with 409.
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].was, c.was);
    EXPECT_EQ(cancels[0].status, c.answered);
    // Drops the recorded cancel and the 60 s job, either of which would disturb the next case.
    server.Reset();
  }
}

TEST_F(SdCppClientTest, FailuresSayWhatWentWrong) {
  // The job id is not known until the server accepts the submission, so faults on looks are set by
  // pattern.
  const std::string job_fault = "/sdcpp/v1/jobs/*";
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string error;  // the start of the error's text
    SdCppOptions options = {.timeout = 30s, .poll_interval = 10ms, .request_timeout = 5s};
  };
  // Options are narrowed where a case depends on one limit. The hanging look gets 200 ms against
  // 30 s for the picture, so the request limit is what ends it; the oversized body is 2 MiB (2u <<
  // 20) against a cap of 1 MiB (1u << 20). The 300 ms picture limit is printed as 0.3 s.
  const Case cases[] = {
      {"queue full", [&] { server.SetMaxQueue(0); },
       "[ERR_OLLAMA_RESPONSE] stable-diffusion.cpp server refused the picture: job queue is full: "
       "status: 429"},
      {"generation failed", [&] { server.FailNext(1, "generate_image returned no results"); },
       "[ERR_OLLAMA_RESPONSE] stable-diffusion.cpp server failed the picture: generate_image "
       "returned no results: generation_failed"},
      {"job lost", [&] { server.SetLoseJobs(true); },
       "[ERR_OLLAMA_RESPONSE] stable-diffusion.cpp server lost the picture's job job_"},
      {"endless queue",
       [&] { server.SetStalled(true); },
       "[ERR_OLLAMA_RESPONSE] stable-diffusion.cpp server did not finish the picture within 0.3 s "
       "(still queued at position 1); cancelled on the server",
       {.timeout = 300ms, .poll_interval = 10ms, .request_timeout = 5s}},
      {"a look without an answer",
       [&] { server.AddFault(job_fault, {.kind = FaultKind::kHang}); },
       "[ERR_OLLAMA_CONNECT] failed to connect to stable-diffusion.cpp server",
       {.timeout = 30s, .poll_interval = 10ms, .request_timeout = 200ms}},
      {"dropped mid-answer", [&] { server.AddFault(job_fault, {.kind = FaultKind::kDropMidBody}); },
       "[ERR_OLLAMA_RESPONSE] failed to read stable-diffusion.cpp server response"},
      {"garbage", [&] { server.AddFault(job_fault, {.kind = FaultKind::kGarbage}); },
       "[ERR_OLLAMA_DECODE] failed to decode stable-diffusion.cpp server job"},
      {"body over the cap",
       [&] { server.AddFault(job_fault, {.kind = FaultKind::kHuge, .size = 2u << 20}); },
       "[ERR_OLLAMA_RESPONSE] failed to read stable-diffusion.cpp server response",
       {.timeout = 30s, .poll_interval = 10ms, .request_timeout = 5s, .image_body_cap = 1u << 20}},
      {"not base64", [&] { server.AddFault(job_fault, {.kind = FaultKind::kInvalidBase64}); },
       "[ERR_OLLAMA_DECODE] stable-diffusion.cpp server returned invalid image data"},
      {"garbage for a submission",
       [&] { server.AddFault("/sdcpp/v1/img_gen", {.kind = FaultKind::kGarbage}); },
       "[ERR_OLLAMA_DECODE] failed to decode stable-diffusion.cpp server response"},
      {"a job id that would leave its path",
       [&] {
         // The id becomes part of the job's URL, where these dots would climb to another route, so
         // the submission's answer is expected to be rejected as undecodable.
         server.AddFault("/sdcpp/v1/img_gen",
                         {.status = 202, .body = R"({"id":"../../v1/models","status":"queued"})"});
       },
       "[ERR_OLLAMA_DECODE] failed to decode stable-diffusion.cpp server response"},
      {"an unknown status",
       [&] {
         // An unrecognised status ends the call with an error instead of being polled until the
         // time limit.
         server.AddFault(job_fault, {.status = 200, .body = R"({"id":"x","status":"paused"})"});
       },
       "[ERR_OLLAMA_DECODE] stable-diffusion.cpp server reported an unknown job status \"paused\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset comes before the script, since afterwards it would wipe the fault just set.
    server.Reset();
    c.script();
    auto got = Make(c.options).GenerateImage(Request(5), core::Context::Background(), {});
    // Done after the call has returned, because an earlier release could let the hung look be
    // answered, and before the assertions, which may leave the test.
    server.ReleaseHangs();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with(c.error)) << got.error().Text();
    // Running out of time is a failure too, and callers must be able to tell it from a cancelled
    // job.
    EXPECT_FALSE(IsCanceled(got.error()));
  }
  // One above the largest seed: 4294967295 is accepted in the first test, 4294967296 is refused by
  // validation.
  auto seed = Make().GenerateImage(Request(kMaxSeed + 1), core::Context::Background(), {});
  ASSERT_FALSE(seed.has_value());
  EXPECT_EQ(seed.error().Text(), "[ERR_VALIDATION] seed 4294967296 is outside 0..4294967295");
  auto nobody = SdCppClient(core::Context::Background(), "http://127.0.0.1:9", "")
                    .GenerateImage(Request(5), core::Context::Background(), {});
  ASSERT_FALSE(nobody.has_value());
  EXPECT_TRUE(nobody.error().Text().starts_with(
      "[ERR_OLLAMA_CONNECT] failed to connect to stable-diffusion.cpp server"));
}

// Two looks a second at most: every look at the job comes at least the poll interval
// after the one before (and after the submission).
TEST_F(SdCppClientTest, LooksAtTheJobNoMoreThanTwiceASecond) {
  // With looks about 500 ms apart, a 1200 ms generation is still unfinished at the second one,
  // which guarantees at least two gaps to measure.
  server.SetGenerationTime(1200ms);
  auto picture = SdCppClient(core::Context::Background(), server.URL(), "")
                     .GenerateImage(Request(3), core::Context::Background(), {});
  ASSERT_TRUE(picture.has_value()) << picture.error().Text();
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& r : server.Requests()) times.push_back(r.received);
  ASSERT_GE(times.size(), 3u);  // the submission and at least two looks
  // Just the lower bound is checked, since a slow machine may stretch the gaps.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 500ms);
}

TEST_F(SdCppClientTest, ListsTheLoadedModelAndCarriesTheKey) {
  server.SetRequiredKey("k");
  // The spaces, the API path and the trailing slash all have to be stripped from the typed URL for
  // the request to reach its route.
  auto models = SdCppClient(core::Context::Background(), " " + server.URL() + "/sdcpp/v1/ ", "k")
                    .ListModels(core::Context::Background());
  ASSERT_TRUE(models.has_value()) << models.error().Text();
  // The listed name keeps its file extension, unlike the model in the picture's own record.
  EXPECT_EQ(*models, std::vector<std::string>{"openai/sd_xl_turbo_1.0_fp16.safetensors"});
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Bearer k");
  EXPECT_FALSE(server.Requests().back().HasHeader("Content-Type"));
}

}  // namespace
}  // namespace brishka::imageapi
