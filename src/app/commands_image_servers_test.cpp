// The image-server kinds end to end over their fakes: what DetectImageServer tells of
// each, and jobs on stable-diffusion.cpp's native API and on a WebUI-style server (the
// settings in their native fields, progress and queue position reaching the page, exact
// seeds, cancel reaching the server).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/app.h"
#include "core/files.h"
#include "fake_image_api.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "fake_sdcpp.h"
#include "fake_webui.h"
#include "queue/job.h"
#include "shell/registry.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ImageServersTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fakes::FakeOllama ollama;
  fakes::FakeSdCpp sd;
  fakes::FakeWebUI webui;
  fakes::FakeImageAPI openai;
  testing::RecordingRuntime runtime;
  core::Context ctx = core::Context::WithCancel(core::Context::Background());
  std::unique_ptr<App> app;

  ~ImageServersTest() override {
    ctx.Cancel();
    app.reset();
  }

  std::filesystem::path ImageDir() { return home.path() / "images"; }

  // The application with the image server at `url`, of `kind`, one job at a time.
  void Start(const std::string& url, const std::string& kind, json more = json::object()) {
    json file = {{"ollama_url", ollama.URL()},        {"image_api_url", url},
                 {"enable_image_api", true},          {"image_api_kind", kind},
                 {"image_dir", ImageDir().string()},  {"showcase_seeded", true},
                 {"max_parallel_jobs", 1}};
    file.update(more);
    std::filesystem::create_directories(home.path() / ".brishka");
    std::ofstream(home.path() / ".brishka" / "config.json") << file.dump(2);
    app = std::make_unique<App>("test");
    app->startup(runtime, ctx);
  }

  queue::GenerationParams Params(const std::string& prompt, const std::string& model) {
    queue::GenerationParams p;
    p.UserPrompt = p.GenerationPrompt = prompt;
    p.Model = model;
    p.Width = 128;
    p.Height = 64;
    p.NumInferenceSteps = 5;
    p.Seed = -1;
    p.NegativePrompt = "blurry, text";
    return p;
  }

  std::string Status(const std::string& id) {
    for (const auto& job : app->generation().GetQueueState())
      if (job.ID == id) return std::string(core::EnumName(job.Status));
    return "";
  }
  bool WaitCount(const std::string& event, std::size_t n) {
    return runtime.WaitFor([&] { return runtime.Events(event).size() >= n; });
  }
  std::vector<json> ProgressOf(const std::string& id) {
    std::vector<json> out;
    for (const auto& e : runtime.Events("queue:progress"))
      if (e["job_id"] == id) out.push_back(e["progress"]);
    return out;
  }
  std::size_t ImageFiles() {
    std::size_t n = 0;
    if (std::filesystem::exists(ImageDir()))
      for (const auto& e : std::filesystem::recursive_directory_iterator(ImageDir()))
        n += e.is_regular_file();
    return n;
  }
};

TEST_F(ImageServersTest, DetectImageServerTellsEachKindWithTheStoredKeyForTheMask) {
  Start(sd.URL(), "auto", {{"image_api_key", "stored-secret"}});
  struct Case {
    const char* name;
    std::string url;
    fakes::FakeServer* server;
    json want;
  };
  const Case cases[] = {
      {"stable-diffusion.cpp", sd.URL(), &sd,
       {{"kind", "sdcpp"}, {"models", {"openai/sd_xl_turbo_1.0_fp16.safetensors"}},
        {"detail", "sd_xl_turbo_1.0_fp16.safetensors"}}},
      {"WebUI-style", webui.URL(), &webui, {{"kind", "webui"}}},
      {"OpenAI-compatible", openai.URL(), &openai,
       {{"kind", "openai"}, {"models", {"openai/flux-schnell", "openai/sdxl-turbo"}}, {"detail", ""}}},
      {"answers none of the probes", ollama.URL(), &ollama,
       {{"kind", "openai"}, {"models", json::array()}, {"detail", ""}}},
  };
  shell::Registry registry;
  app->Bind(registry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.server->ClearRequests();
    auto answer = registry.Call("DetectImageServer", json::array({" " + c.url + " ", "********"}));
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const json& got = answer.body["result"];
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(got[key], value) << key;
    ASSERT_FALSE(c.server->Requests().empty());
    EXPECT_EQ(c.server->Requests().front().Header("Authorization"), "Bearer stored-secret");
  }
  // The WebUI-style server's checkpoints, its current one as the detail.
  auto found = app->models().DetectImageServer(webui.URL(), "");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->models.size(), webui.ModelTitles().size());
  EXPECT_EQ(found->models[0], "openai/" + webui.ModelTitles()[0]);
  EXPECT_EQ(found->detail, webui.ModelTitles()[0]);
  EXPECT_FALSE(app->models().DetectImageServer(" ", "").has_value());

  // The connection check and the model list ask in the kind's own API.
  EXPECT_EQ(*app->models().CheckImageAPIConnection(sd.URL(), "********"),
            std::vector<std::string>{"openai/sd_xl_turbo_1.0_fp16.safetensors"});
  // With "auto", finding the kind asks no route the check itself asks: a broken model
  // list fails the check.
  openai.AddFault("/v1/models", {.kind = fakes::FaultKind::kGarbage, .times = 1});
  EXPECT_FALSE(app->models().CheckImageAPIConnection(openai.URL(), "").has_value());
  auto all = app->models().ListModels();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->back(), "openai/sd_xl_turbo_1.0_fp16.safetensors");
}

TEST_F(ImageServersTest, SdCppJobsUseTheNativeFieldsShowTheQueueAndRepeatExactly) {
  sd.SetGenerationTime(250ms);
  Start(sd.URL(), "auto");
  sd.AddForeignJobs(3);  // other clients' jobs ahead of ours
  auto id = app->generation().QueueGenerateImage(Params("a lighthouse", "openai/sd_xl_turbo_1.0_fp16"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitCount("generation_complete", 1));
  const json first = runtime.Events("generation_complete")[0];
  EXPECT_TRUE(first["is_random_seed"]);

  // Sent in the native fields and made as asked.
  ASSERT_FALSE(sd.Generated().empty());
  const auto made = sd.Generated().back();
  EXPECT_EQ(made.prompt, "a lighthouse");
  EXPECT_EQ(made.negative_prompt, "blurry, text");
  EXPECT_EQ(made.steps, 5);
  EXPECT_EQ(made.seed, first["seed"].get<std::int64_t>());
  EXPECT_TRUE(sd.RequestsTo("/v1/images/generations").empty());
  auto details = app->images().GetImageDetails(first["image_id"]);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->NegativePrompt, "blurry, text");

  // The queue position while the server held it, counting down.
  std::vector<int> places;
  for (const auto& p : ProgressOf(*id))
    if (p.contains("server_queue_position")) places.push_back(p["server_queue_position"]);
  ASSERT_FALSE(places.empty());
  EXPECT_TRUE(std::is_sorted(places.rbegin(), places.rend())) << json(places).dump();
  EXPECT_GE(places.front(), 1);

  // The load the job's looks put on the server, printed: looks a second, and the bytes of
  // each look while the job waits (the request as sent, the record answered, about 120
  // bytes of status line and headers each way).
  std::vector<fakes::RecordedRequest> looks;
  for (const auto& r : sd.Requests())
    if (r.method == "GET" && r.path.starts_with("/sdcpp/v1/jobs/")) looks.push_back(r);
  ASSERT_GE(looks.size(), 2u);
  const double span = std::chrono::duration<double>(looks.back().received - looks.front().received).count();
  auto record = sd.Job(looks.front().path.substr(std::string("/sdcpp/v1/jobs/").size()));
  ASSERT_TRUE(record);
  (*record)["status"] = "queued";
  (*record)["result"] = nullptr;
  std::size_t request_bytes = looks.front().method.size() + looks.front().path.size() + 12;
  for (const auto& [name, value] : looks.front().headers) request_bytes += name.size() + value.size() + 4;
  const double per_second = (looks.size() - 1) / span;
  std::printf("sd-server poll load of one job: %.2f looks/s, about %.0f bytes/s (%zu + %zu + 120 a look)\n",
              per_second, per_second * (request_bytes + record->dump().size() + 120), request_bytes,
              record->dump().size());
  EXPECT_LE(per_second, 2.5) << "no more than two looks a second";

  // The recorded seed makes the same picture again.
  auto again = Params("a lighthouse", "openai/sd_xl_turbo_1.0_fp16");
  again.Seed = first["seed"];
  ASSERT_TRUE(app->generation().QueueGenerateImage(again));
  ASSERT_TRUE(WaitCount("generation_complete", 2));
  const json second = runtime.Events("generation_complete")[1];
  auto a = core::ReadFile(ImageDir() / first["image_path"].get<std::string>());
  auto b = core::ReadFile(ImageDir() / second["image_path"].get<std::string>());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(fakes::WithoutChunkAfterIHDR(*a), fakes::WithoutChunkAfterIHDR(*b));
}

TEST_F(ImageServersTest, CancellingReachesTheSdCppServerAndFreesTheSlotAtOnce) {
  sd.SetGenerationTime(3s);
  Start(sd.URL(), "sdcpp");
  const std::string model = "openai/sd_xl_turbo_1.0_fp16";

  // Still queued on the server (its line stalled): cancelled there. Generating: the
  // server refuses (409) and finishes it; our slot is free at once and its picture is
  // never saved.
  struct Case {
    const char* prompt;
    bool stalled;
    std::function<bool()> held;  // the server holds the job as the case wants
    const char* was;
    int status;
  };
  const Case cases[] = {
      {"queued", true, [&] { return sd.WaitingJobs().size() == 1; }, "queued", 200},
      {"running", false, [&] { return sd.Generated().size() == 1; }, "generating", 409},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    sd.SetStalled(c.stalled);
    auto id = app->generation().QueueGenerateImage(Params(c.prompt, model));
    ASSERT_TRUE(id);
    ids.push_back(*id);
    ASSERT_TRUE(runtime.WaitFor(c.held));
    app->generation().RemoveQueueJob(*id);
    ASSERT_TRUE(runtime.WaitFor([&] { return sd.Cancels().size() == ids.size(); }));
    EXPECT_EQ(sd.Cancels().back().was, c.was);
    EXPECT_EQ(sd.Cancels().back().status, c.status);
    ASSERT_TRUE(runtime.WaitFor([&] { return Status(*id) == "cancelled"; }));
    // The job's thread ends once the server has answered the cancel.
    EXPECT_TRUE(runtime.WaitFor([&] { return app->RunningJobCount() == 0; }));
    sd.SetStalled(false);
  }

  sd.SetGenerationTime(30ms);
  auto next = app->generation().QueueGenerateImage(Params("next", model));
  ASSERT_TRUE(next);
  ASSERT_TRUE(WaitCount("generation_complete", 1));
  EXPECT_EQ(runtime.Events("generation_complete")[0]["generation_prompt"], "next");
  for (const auto& id : ids) EXPECT_EQ(Status(id), "cancelled");
  EXPECT_EQ(ImageFiles(), 1u);
  EXPECT_TRUE(runtime.Events("generation_failed").empty());
}

TEST_F(ImageServersTest, WebUIJobsChooseTheModelShowStepsKeepTheSeedAndInterruptOnCancel) {
  webui.SetStepTime(120ms);
  Start(webui.URL(), "webui");
  const auto titles = webui.ModelTitles();
  ASSERT_GE(titles.size(), 2u);
  auto id = app->generation().QueueGenerateImage(Params("a harbour", "openai/" + titles[1]));
  ASSERT_TRUE(id);
  ASSERT_TRUE(WaitCount("generation_complete", 1));
  const json done = runtime.Events("generation_complete")[0];
  const auto made = webui.Generated().back();
  EXPECT_TRUE(titles[1].starts_with(made.model + " [")) << made.model;  // the model used
  EXPECT_FALSE(titles[0].starts_with(made.model + " ["));
  EXPECT_EQ(made.negative_prompt, "blurry, text");
  EXPECT_EQ(made.steps, 5);
  EXPECT_EQ(made.seed, done["seed"].get<std::int64_t>());  // the seed its info reports
  EXPECT_TRUE(done["is_random_seed"]);
  int last_step = 0;
  for (const auto& p : ProgressOf(*id)) {
    if (!p.contains("step")) continue;
    EXPECT_EQ(p["total"], 5);
    EXPECT_GE(p["step"].get<int>(), last_step);
    last_step = p["step"];
  }
  EXPECT_GE(last_step, 1);

  webui.SetStepTime(400ms);
  auto p = Params("stopped", "openai/" + titles[0]);
  p.NumInferenceSteps = 20;
  auto cancelled = app->generation().QueueGenerateImage(p);
  ASSERT_TRUE(cancelled);
  ASSERT_TRUE(runtime.WaitFor([&] { return !ProgressOf(*cancelled).empty() && webui.Generated().size() == 2; }));
  app->generation().RemoveQueueJob(*cancelled);
  ASSERT_TRUE(runtime.WaitFor([&] { return !webui.Interrupts().empty(); }));
  EXPECT_TRUE(webui.Interrupts()[0].running);
  ASSERT_TRUE(runtime.WaitFor([&] { return Status(*cancelled) == "cancelled"; }));
  EXPECT_EQ(ImageFiles(), 1u);
}

}  // namespace
}  // namespace brishka::app
