// The fakes must look like the real servers; these check the parts tests elsewhere rely
// on without asserting them: real PNGs, the control routes, the upscale job life cycle,
// the stable-diffusion.cpp job line, the WebUI-style progress and interrupt, Ollama's
// streamed image answers and versions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "fake_image_api.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "fake_sdcpp.h"
#include "fake_upscale.h"
#include "fake_webui.h"
#include "core/base64.h"
#include "httpclient/http_client.h"

namespace brishka::fakes {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One exchange with a fake; the answer must arrive.
httpclient::Response Call(const FakeServer& server, const std::string& method,
                          const std::string& path, std::optional<std::string> body = {}) {
  httpclient::Request r;
  r.method = method;
  r.url = server.URL() + path;
  r.body = std::move(body);
  // A failed exchange is reported as a test failure, and the caller gets an empty response to go
  // on with instead of reading a missing value.
  auto out = httpclient::Do(r, core::Context::Background());
  EXPECT_TRUE(out.has_value()) << method << " " << path;
  return out ? *out : httpclient::Response{};
}

json CallJson(const FakeServer& server, const std::string& method, const std::string& path,
              std::optional<std::string> body = {}) {
  // Text that is not JSON comes back as a discarded value, not an exception, so a test can check
  // for garbage with is_discarded(). The HTTP status is not looked at here.
  return json::parse(Call(server, method, path, std::move(body)).body, nullptr, false);
}

std::string DecodedImage(const json& b64) {
  // Bad base64 fails the test and gives an empty string, which the callers' size or text checks
  // can still handle.
  auto bytes = core::Base64Decode(b64.get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Decodes our own PNG output back to RGB (one IDAT, filter 0), checking every CRC.
std::vector<std::uint8_t> DecodeRgb(const std::string& png, int& w, int& h) {
  std::tie(w, h) = PngSize(png);
  std::string idat;
  // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, so it takes 12 bytes besides its data, and the loop ends when fewer than that are
  // left.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    // The length is big-endian. The casts to an unsigned byte are needed where char is signed: a
    // byte of 0x80 or more would otherwise spread its sign over the higher bits.
    std::uint32_t len = (std::uint8_t(png[at]) << 24) | (std::uint8_t(png[at + 1]) << 16) |
                        (std::uint8_t(png[at + 2]) << 8) | std::uint8_t(png[at + 3]);
    std::string type = png.substr(at + 4, 4);
    // The CRC covers the type and the data but not the length field, hence the start at offset 4
    // and the length of len + 4.
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    std::uint32_t stored =
        (std::uint8_t(png[at + 8 + len]) << 24) | (std::uint8_t(png[at + 9 + len]) << 16) |
        (std::uint8_t(png[at + 10 + len]) << 8) | std::uint8_t(png[at + 11 + len]);
    EXPECT_EQ(crc, stored) << type;
    if (type == "IDAT") idat += png.substr(at + 8, len);
    at += 12 + len;
  }
  // Each row is one filter byte followed by three bytes a pixel, so 120x80 needs 361 * 80 = 28880
  // bytes.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(w * 3 + 1) * h);
  // Passed in as the room available and set by uncompress to the bytes written.
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  std::vector<std::uint8_t> rgb;
  // Drops the filter byte at the start of each row. With filter 0 the bytes that follow are the
  // pixels themselves, so nothing has to be added back from neighbours.
  for (int y = 0; y < h; ++y)
    rgb.insert(rgb.end(), raw.begin() + y * (w * 3 + 1) + 1, raw.begin() + (y + 1) * (w * 3 + 1));
  return rgb;
}

TEST(FakePng, PhotoLikePicturesOfTheRequestedSize) {
  int w = 0, h = 0;
  auto a = DecodeRgb(PhotoLikePng(120, 80, "a lake at dawn", 1), w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  // Stops the test here if the size is off, because the loop below reads whole triples by index.
  ASSERT_EQ(a.size(), 120u * 80 * 3);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < a.size(); i += 3)
    colours.insert(a[i] << 16 | a[i + 1] << 8 | a[i + 2]);
  EXPECT_GT(colours.size(), 1000u);  // gradients and grain, not a flat colour
  // The same size, prompt and seed must give the same bytes, and a change of seed or prompt alone
  // must give others. Tests that compare pictures depend on both halves.
  EXPECT_EQ(PhotoLikePng(120, 80, "a lake at dawn", 1), PhotoLikePng(120, 80, "a lake at dawn", 1));
  EXPECT_NE(PhotoLikePng(120, 80, "a lake at dawn", 1), PhotoLikePng(120, 80, "a lake at dawn", 2));
  EXPECT_NE(PhotoLikePng(120, 80, "a lake at dawn", 1), PhotoLikePng(120, 80, "a forest", 1));
}

TEST(FakeControl, ScriptsTheServersOverHttp) {
  FakeOllama ollama;
  auto call = [&](const std::string& method, const std::string& path,
                  std::optional<std::string> body = {}) {
    return Call(ollama, method, path, std::move(body));
  };
  EXPECT_EQ(call("POST", "/__fake/config", R"({"generation":"0.32.6","required_key":""})").status,
            200);
  EXPECT_EQ(call("GET", "/api/version").body, R"({"version":"0.32.6"})");
  // With "times" at 1 the fault is used up by the first matching request: the first GET below gets
  // the 503 and the second the normal 200.
  EXPECT_EQ(call("POST", "/__fake/fault",
                 R"({"path":"/api/tags","kind":"status","status":503,"body":"busy","times":1})")
                .status,
            200);
  EXPECT_EQ(call("GET", "/api/tags").status, 503);
  EXPECT_EQ(call("GET", "/api/tags").status, 200);
  // An unknown kind is refused, so a typing error in a test script shows up instead of being
  // ignored.
  EXPECT_EQ(call("POST", "/__fake/fault", R"({"path":"/x","kind":"nonsense"})").status, 400);
  auto requests = json::parse(call("GET", "/__fake/requests").body);
  // The three are the version request and both tags requests; the one answered by the fault counts
  // as well.
  ASSERT_EQ(requests.size(), 3u);  // control requests are not recorded
  EXPECT_EQ(requests[0]["path"], "/api/version");
  EXPECT_EQ(call("POST", "/__fake/reset", "{}").status, 200);
  // Read directly from the object, because the reset has to empty the same list that the control
  // route showed.
  EXPECT_TRUE(ollama.Requests().empty());
  EXPECT_EQ(call("GET", "/nope").body, "404 page not found");
  EXPECT_EQ(call("GET", "/").body, "Ollama is running");
}

TEST(FakeUpscaleJobs, AcceptRunAndDeliver) {
  FakeUpscale upscale;
  // Each state lasts long enough for a poll on a busy machine to see it.
  upscale.SetStepDelay(150ms);
  // Set before the download so that the second fetch of the same file below can be expected to
  // give 404.
  upscale.SetDeleteAfterDownload(true);
  auto submit = [&](std::string scale) {
    httpclient::Request r;
    r.method = "POST";
    r.url = upscale.URL() + "/api/v1/upscale";
    r.form = {{"image", PhotoLikePng(20, 10, "in", 1), "in.png", "image/png"},
              {"scale", scale, "", ""},
              {"model_name", "realesrgan-x4plus", "", ""}};
    auto out = httpclient::Do(r, core::Context::Background());
    // Holds for the bad scale too: the submission is accepted, and the error appears only in a
    // later status.
    EXPECT_EQ(out->status, 202);
    return json::parse(out->body)["job_id"].get<std::string>();
  };
  auto get = [&](const std::string& path) {
    httpclient::Request r;
    r.url = upscale.URL() + path;
    return *httpclient::Do(r, core::Context::Background());
  };
  // Both jobs start together. The good one needs five steps of 150 ms, so by the time it is
  // completed the bad one is long past its single queued step and must read "failed".
  const std::string good = submit("3"), bad = submit("9");
  std::set<std::string> seen;
  // 300 polls with 10 ms between them allow at least 3 s, against the 750 ms the job takes.
  for (int i = 0; i < 300; ++i) {
    auto status = json::parse(get("/api/v1/status/" + good).body);
    seen.insert(status["status"].get<std::string>());
    if (status["status"] == "completed") {
      EXPECT_EQ(status["download_url"], "/api/v1/download/" + good);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Nothing is asserted about "queued", since a slow first poll could miss that state.
  EXPECT_TRUE(seen.contains("processing"));
  EXPECT_TRUE(seen.contains("completed"));
  auto file = get("/api/v1/download/" + good);
  EXPECT_EQ(file.status, 200);
  // The 20x10 input at scale 3 becomes 60x30.
  EXPECT_EQ(PngSize(file.body), std::make_pair(60, 30));
  EXPECT_EQ(get("/api/v1/download/" + good).status, 404);  // gone after the first download
  auto failed = json::parse(get("/api/v1/status/" + bad).body);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(get("/api/v1/status/unknown").status, 404);
  EXPECT_EQ(json::parse(get("/api/v1/health").body)["status"], "ok");

  httpclient::Request empty;
  empty.method = "POST";
  empty.url = upscale.URL() + "/api/v1/upscale";
  // Without an image there is no job at all: the request is refused at once with 400, unlike a bad
  // scale.
  empty.form = {{"scale", "4", "", ""}};
  auto refused = httpclient::Do(empty, core::Context::Background());
  EXPECT_EQ(refused->status, 400);
  // Both sides are parsed so that the order of the keys does not matter.
  EXPECT_EQ(json::parse(refused->body),
            json::parse(R"({"success":false,"error":"no image provided"})"));
}

TEST(FakeSdCppJobs, WaitInLineGenerateAndCancelAsTheRealServer) {
  FakeSdCpp sd;
  // With the server stalled, neither job can start, which keeps the queue positions checked below
  // from changing.
  sd.SetStalled(true);
  auto submit = [&](const std::string& body) {
    auto answer = Call(sd, "POST", "/sdcpp/v1/img_gen", body);
    EXPECT_EQ(answer.status, 202) << answer.body;
    auto job = json::parse(answer.body);
    EXPECT_EQ(job["poll_url"], "/sdcpp/v1/jobs/" + job["id"].get<std::string>());
    return job["id"].get<std::string>();
  };
  // The odd size of 13x7 and the 3 steps are chosen to be recognised again in the finished
  // picture's size and embedded text.
  const std::string first = submit(R"({"prompt":"a lake","seed":5,"width":13,"height":7,
      "sample_params":{"sample_steps":3}})");
  const std::string second = submit(R"({"prompt":"","seed":-1})");  // img_gen takes no prompt
  EXPECT_EQ(CallJson(sd, "GET", "/sdcpp/v1/jobs/" + first)["queue_position"], 1);
  EXPECT_EQ(CallJson(sd, "GET", "/sdcpp/v1/jobs/" + second)["queue_position"], 2);

  // Cancelling a job that is still waiting succeeds and leaves an error object with its own code.
  auto cancelled = Call(sd, "POST", "/sdcpp/v1/jobs/" + second + "/cancel");
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(json::parse(cancelled.body)["status"], "cancelled");
  EXPECT_EQ(json::parse(cancelled.body)["error"]["code"], "cancelled");

  // The time is set before the queue is released, so the first job spends 300 ms generating and
  // the 2 ms polls can catch it in that state.
  sd.SetGenerationTime(300ms);
  sd.SetStalled(false);
  json job;
  // The assignment inside the condition keeps the last answer in `job` for the checks after the
  // loop.
  for (int i = 0; i < 500 && (job = CallJson(sd, "GET", "/sdcpp/v1/jobs/" + first))["status"] == "queued"; ++i)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(job["status"], "generating");
  EXPECT_EQ(job["queue_position"], 0);
  EXPECT_TRUE(job["result"].is_null());
  // A job that is already generating cannot be cancelled and answers 409.
  EXPECT_EQ(Call(sd, "POST", "/sdcpp/v1/jobs/" + first + "/cancel").status, 409);
  // 500 polls with 5 ms between them allow at least 2.5 s for a job of 300 ms.
  for (int i = 0; i < 500 && (job = CallJson(sd, "GET", "/sdcpp/v1/jobs/" + first))["status"] == "generating"; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(job["status"], "completed");  // a 409 leaves the job running to its end
  const std::string png = DecodedImage(job["result"]["images"][0]["b64_json"]);
  EXPECT_EQ(PngSize(png), std::make_pair(64, 64));  // rounded up to the latent grid
  // The embedded text gives the rounded size of 64x64, not the 13x7 asked for, along with the seed
  // and steps from the request.
  EXPECT_EQ(TextChunk(png, "parameters"),
            "a lake\nSteps: 3, Sampler: euler_a, CFG scale: 7, Seed: 5, Size: 64x64, Model: "
            "sd_xl_turbo_1.0_fp16");
  EXPECT_EQ(Call(sd, "POST", "/sdcpp/v1/jobs/" + first + "/cancel").status, 200);  // finished

  EXPECT_EQ(Call(sd, "GET", "/sdcpp/v1/jobs/job_nope").status, 404);
  EXPECT_EQ(Call(sd, "POST", "/sdcpp/v1/jobs/job_nope/cancel").status, 404);
  // Each entry pairs the state a job was in when the cancel came with the status answered, in
  // order of arrival. An id that does not exist is listed as "unknown".
  std::vector<std::string> was;
  for (const auto& c : sd.Cancels()) was.push_back(c.was + " " + std::to_string(c.status));
  EXPECT_EQ(was, (std::vector<std::string>{"queued 200", "generating 409", "completed 200",
                                           "unknown 404"}));
  // The control route must show the same four attempts as the method.
  EXPECT_EQ(CallJson(sd, "GET", "/__fake/state")["cancels"].size(), 4u);

  // Faults by prefix reach routes with ids in them.
  sd.AddFault("/sdcpp/v1/jobs/*", {.kind = FaultKind::kGarbage, .times = 1});
  // The fault spoils one answer only; the next request shows that the job itself is unharmed.
  EXPECT_TRUE(CallJson(sd, "GET", "/sdcpp/v1/jobs/" + first).is_discarded());
  EXPECT_EQ(CallJson(sd, "GET", "/sdcpp/v1/jobs/" + first)["status"], "completed");
}

TEST(FakeSdCppJobs, SeedsSizesAndRefusals) {
  FakeSdCpp sd;
  sd.SetGenerationTime(0ms);
  // The synchronous routes: the OpenAI-style one ignores seed and steps outside the
  // extra-args block, so it makes the server's default seed 42 with 20 steps.
  auto openai = [&](const json& body) {
    // The picture's text chunk shows which settings the server really used. A missing chunk
    // becomes an empty string, so the comparison fails with a readable message.
    return TextChunk(DecodedImage(CallJson(sd, "POST", "/v1/images/generations",
                                           body.dump())["data"][0]["b64_json"]),
                     "parameters")
        .value_or("");
  };
  // The width of 100 is rounded up to 128 while 64 stays, and the seed 9 and 2 steps outside the
  // block have no effect.
  EXPECT_EQ(openai({{"prompt", "a fox"}, {"seed", 9}, {"steps", 2}, {"size", "100x64"}}),
            "a fox\nSteps: 20, Sampler: euler_a, CFG scale: 7, Seed: 42, Size: 128x64, Model: "
            "sd_xl_turbo_1.0_fp16");
  // The same seed and steps inside the block are honoured, the block is cut out of the prompt, and
  // the size left out falls back to 512x512.
  EXPECT_EQ(openai({{"prompt",
                     "a fox <sd_cpp_extra_args>{\"seed\":9,\"negative_prompt\":\"fog\","
                     "\"sample_params\":{\"sample_steps\":2}}</sd_cpp_extra_args>"}}),
            "a fox\nNegative prompt: fog\nSteps: 2, Sampler: euler_a, CFG scale: 7, Seed: 9, "
            "Size: 512x512, Model: sd_xl_turbo_1.0_fp16");
  auto txt2img = [&](std::int64_t seed) {
    return CallJson(sd, "POST", "/sdapi/v1/txt2img",
                    json{{"prompt", "p"}, {"seed", seed}, {"width", 64}, {"height", 64}}.dump());
  };
  // Two calls with a fixed seed and two with -1, to tell repeatable output from a real draw.
  auto a = txt2img(77), b = txt2img(77), r1 = txt2img(-1), r2 = txt2img(-1);
  EXPECT_EQ(a["images"], b["images"]);  // the same seed gives the same bytes
  EXPECT_EQ(json::parse(a["info"].get<std::string>())["seed"], 77);
  const auto s1 = json::parse(r1["info"].get<std::string>())["seed"].get<std::int64_t>();
  const auto s2 = json::parse(r2["info"].get<std::string>())["seed"].get<std::int64_t>();
  EXPECT_GE(s1, 0);
  EXPECT_NE(s1, s2);  // -1 really draws
  EXPECT_NE(r1["images"], r2["images"]);

  struct Case {
    const char* path;
    std::string body;
    int status;
    // Only the beginning of the body is compared, since the parser's message goes on with details
    // that are not pinned here.
    std::string starts;
  };
  // The same malformed body gets 400 from the job route and 500 from the two synchronous ones, so
  // client error handling can be tried against both.
  const Case cases[] = {
      {"/sdcpp/v1/img_gen", "not json", 400, R"({"error":"invalid json"})"},
      {"/v1/images/generations", "not json", 500,
       R"({"error":"server_error","message":"[json.exception.parse_error.101])"},
      {"/sdapi/v1/txt2img", "not json", 500, R"({"error":"server_error")"},
      {"/v1/images/generations", R"({"prompt":""})", 400, R"({"error":"prompt required"})"},
      {"/sdapi/v1/txt2img", R"({"prompt":""})", 400, R"({"error":"prompt required"})"},
      {"/sdcpp/v1/img_gen", R"({"prompt":"p","width":5000})", 400, R"({"error":"width and)"},
  };
  for (const auto& c : cases) {
    auto answer = Call(sd, "POST", c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
    EXPECT_TRUE(answer.body.starts_with(c.starts)) << answer.body;
  }
  EXPECT_EQ(CallJson(sd, "GET", "/v1/models")["data"][0]["id"], "sd-cpp-local");
  EXPECT_EQ(CallJson(sd, "GET", "/sdcpp/v1/capabilities")["model"]["stem"], "sd_xl_turbo_1.0_fp16");
  EXPECT_EQ(Call(sd, "GET", "/sdapi/v1/progress").status, 404);

  // One place in a stalled queue: the first job takes it and stays there, so the second is refused
  // with 429.
  sd.SetMaxQueue(1);
  sd.SetStalled(true);
  EXPECT_EQ(Call(sd, "POST", "/sdcpp/v1/img_gen", "{}").status, 202);
  EXPECT_EQ(Call(sd, "POST", "/sdcpp/v1/img_gen", "{}").status, 429);
  sd.SetLoseJobs(true);
  // The stalled job still fills its place, so without more room the next submission would get 429
  // and never an id to lose.
  sd.SetMaxQueue(8);
  const auto lost = CallJson(sd, "POST", "/sdcpp/v1/img_gen", "{}")["id"].get<std::string>();
  EXPECT_EQ(Call(sd, "GET", "/sdcpp/v1/jobs/" + lost).status, 404);
}

TEST(FakeWebUI, ProgressInterruptAndErrors) {
  FakeWebUI webui;
  webui.SetStepTime(20ms);
  std::vector<int> steps_seen;
  // The txt2img call below blocks until the generation ends, so a second thread has to watch the
  // progress and send the interrupt.
  std::thread poller([&] {
    for (int i = 0; i < 400; ++i) {
      // The query string must not keep the route from matching, as the handler compares the path
      // exactly.
      auto p = CallJson(webui, "GET", "/sdapi/v1/progress?skip_current_image=true");
      const int step = p["state"]["sampling_step"];
      // Idle answers have sampling_steps 0 and are skipped, as are repeats of the last step, so
      // the list holds only changes seen during this run.
      if (p["state"]["sampling_steps"] == 10 && (steps_seen.empty() || step != steps_seen.back()))
        steps_seen.push_back(step);
      if (step >= 4) break;
      std::this_thread::sleep_for(3ms);
    }
    // Sent even if step 4 was never seen, so that exactly one interrupt is recorded whichever way
    // the loop ended.
    Call(webui, "POST", "/sdapi/v1/interrupt", "");
  });
  const json body = {{"prompt", "a lake"},
                     {"seed", -1},
                     {"steps", 10},
                     {"width", 64},
                     {"height", 64},
                     {"override_settings", {{"sd_model_checkpoint", "sd_xl_base_1.0 [31e35c80fc]"}}}};
  auto answer = CallJson(webui, "POST", "/sdapi/v1/txt2img", body.dump());
  // After the join no other thread touches steps_seen, so it can be read without a lock.
  poller.join();
  ASSERT_GE(steps_seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(steps_seen.begin(), steps_seen.end()));
  ASSERT_EQ(answer["images"].size(), 1u);  // an interrupted request still answers a picture
  const json info = json::parse(answer["info"].get<std::string>());
  EXPECT_EQ(answer["parameters"]["seed"], -1);  // the request echoed; the seed used is in info
  EXPECT_GE(info["seed"].get<std::int64_t>(), 0);
  EXPECT_EQ(info["all_seeds"], json::array({info["seed"]}));
  EXPECT_EQ(info["sd_model_name"], "sd_xl_base_1.0");
  ASSERT_EQ(webui.Interrupts().size(), 1u);
  EXPECT_TRUE(webui.Interrupts()[0].running);
  // The poller saw step 4 or later before it sent the interrupt and the counter only grows during
  // a run, so 4 is the lower bound. Staying under 10 shows that the run was really cut short.
  EXPECT_GE(webui.Interrupts()[0].at_step, 4);
  EXPECT_LT(webui.Interrupts()[0].at_step, 10);
  // The step counters are cleared before txt2img answers, so this poll must find the server idle.
  auto idle = CallJson(webui, "GET", "/sdapi/v1/progress");
  EXPECT_EQ(idle["progress"], 0.0);
  EXPECT_EQ(idle["state"]["sampling_steps"], 0);

  webui.SetStepTime(0ms);
  auto fixed = [&](const std::string& negative_prompt) {
    // With the seed fixed at 3, the negative prompt is the one thing that differs between the
    // calls, and it alone must change the picture.
    const json b = {{"prompt", "p"}, {"negative_prompt", negative_prompt}, {"seed", 3},
                    {"steps", 2},    {"width", 64},                        {"height", 64}};
    return CallJson(webui, "POST", "/sdapi/v1/txt2img", b.dump())["images"][0];
  };
  EXPECT_EQ(fixed(""), fixed(""));
  EXPECT_NE(fixed(""), fixed("fog"));

  struct Case {
    const char* name;
    // Runs just before the request of its row. What it sets is not undone, so the row that turns
    // the whole API off has to stay last or later rows would get 404.
    std::function<void()> script;
    std::string method, path, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"not json", [] {}, "POST", "/sdapi/v1/txt2img", "{", 422, ""},
      {"wrong type", [] {}, "POST", "/sdapi/v1/txt2img", R"({"steps":"many"})", 422,
       R"({"detail":[{"loc":["body","steps"],"msg":"value is not a valid integer","type":"type_error.integer"}]})"},
      {"failed generation", [&] { webui.FailNext(1, "CUDA out of memory"); }, "POST",
       "/sdapi/v1/txt2img", R"({"prompt":"p"})", 500,
       R"({"body":"","detail":"","error":"OutOfMemoryError","errors":"CUDA out of memory"})"},
      {"no progress route", [&] { webui.SetProgressRoute(false); }, "GET", "/sdapi/v1/progress",
       "", 404, R"({"detail":"Not Found"})"},
      {"API off", [&] { webui.SetApiEnabled(false); }, "GET", "/sdapi/v1/sd-models", "", 404,
       R"({"detail":"Not Found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // An empty body in the table means that the request is sent without one.
    auto got = Call(webui, c.method, c.path, c.body.empty() ? std::nullopt : std::optional(c.body));
    EXPECT_EQ(got.status, c.status);
    // An empty expected answer, as in the first row, leaves the body unchecked. The others are
    // compared as text, which works because the JSON library writes object keys in sorted order.
    if (!c.answer.empty()) {
      EXPECT_EQ(got.body, c.answer);
    }
  }
  // The reset must work while the API is off. The options answer then shows that the API is back
  // and that the earlier override did not change the loaded checkpoint.
  EXPECT_EQ(Call(webui, "POST", "/__fake/reset", "{}").status, 200);
  EXPECT_EQ(CallJson(webui, "GET", "/sdapi/v1/options")["sd_model_checkpoint"],
            "v1-5-pruned-emaonly [6ce0161689]");
}

TEST(FakeOllamaImages, StreamedProgressErrorsAndVersions) {
  FakeOllama ollama;
  auto generate = [&](bool stream) {
    return Call(ollama, "POST", "/api/generate",
                json{{"model", "x/z-image-turbo"}, {"prompt", "p"}, {"stream", stream},
                     {"width", 32}, {"height", 32}, {"steps", 4}}.dump());
  };
  auto lines = [](const std::string& body) {
    std::vector<json> out;
    std::size_t at = 0;
    // Takes only lines closed by a newline, so an answer that is one unterminated object gives an
    // empty list and fails the size checks.
    for (auto nl = body.find('\n'); nl != std::string::npos; at = nl + 1, nl = body.find('\n', at))
      out.push_back(json::parse(body.substr(at, nl - at)));
    return out;
  };
  auto streamed = lines(generate(true).body);
  // Four steps give four progress lines, and a fifth line carries the finished picture.
  ASSERT_EQ(streamed.size(), 5u);
  EXPECT_EQ(streamed[0]["completed"], 1);
  EXPECT_EQ(streamed[3]["total"], 4);
  EXPECT_TRUE(streamed[4]["done"].get<bool>());
  EXPECT_EQ(PngSize(DecodedImage(streamed[4]["image"])), std::make_pair(32, 32));

  ollama.SetGeneration(OllamaGeneration::kV0_14);  // NDJSON even when asked not to stream
  EXPECT_EQ(lines(generate(false).body).size(), 5u);
  ollama.AddFault("/api/generate", {.kind = FaultKind::kErrorLine, .body = "out of memory", .times = 1});
  auto failed = lines(generate(true).body);
  // The error comes as the last line of the stream, not as an HTTP status, so a client has to look
  // for it in the lines.
  EXPECT_EQ(failed.back(), json({{"error", "out of memory"}}));

  // The first version that refuses image models, a later one, and one with a leading "v" and a
  // higher major number, so that the comparison is tried on more than the exact boundary.
  for (const char* version : {"0.32.6", "0.40.1", "v1.0.0"}) {
    ollama.SetVersion(version);
    EXPECT_EQ(CallJson(ollama, "GET", "/api/version")["version"], version);
    auto refused = generate(false);
    EXPECT_EQ(refused.status, 400) << version;
    EXPECT_EQ(refused.body, R"({"error":"image generation models are not currently supported"})");
  }
  // One patch level below the first refusing version, where generation must still work.
  ollama.SetVersion("0.32.5");
  EXPECT_EQ(generate(false).status, 200);
}

}  // namespace
}  // namespace brishka::fakes
