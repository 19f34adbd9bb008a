// The generation pipeline end to end over the fake model servers: queued jobs become
// files, rows, history entries and events; failures, removal, translation, analysis,
// batches and the close protocol.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <fstream>
#include <map>
#include <thread>

#include "app/app.h"
#include "backend/service.h"
#include "config/image_folder.h"
#include "core/base64.h"
#include "core/files.h"
#include "database/database.h"
#include "fake_image_api.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "fake_sdcpp.h"
#include "fake_webui.h"
#include "queue/manager.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;
using nlohmann::json;

// Runs the whole app against fake model servers in a temporary home and judges it from outside: by
// events, requests received, files and database rows. A test sets up the fakes, calls Start,
// queues jobs and then waits on this runtime, because jobs run on other threads. Events pile up
// over a test, so waits are given the total expected so far, not the number of new ones. Start
// writes the configuration file before it builds the app, and may be called again in the same home
// to play a restart.
class WaitingRuntime : public testing::RecordingRuntime {
 public:
  // "At least n" lets a wait end even if too many events arrive; a test that cares about the exact
  // number checks the size afterwards.
  bool WaitCount(const std::string& name, std::size_t n) {
    return WaitFor([&] { return Events(name).size() >= n; });
  }
  // Statuses a job went through, in "queue_update" order, without repeats.
  std::vector<std::string> Statuses(const std::string& id) {
    // Each update holds the whole job list, so a job's status is repeated whenever another job
    // changes. Updates reading queued, queued, running give {queued, running}; a status that comes
    // back after another one is listed again.
    std::vector<std::string> out;
    for (const auto& update : Events("queue_update"))
      for (const auto& job : update)
        if (job["id"] == id && (out.empty() || out.back() != job["status"]))
          out.push_back(job["status"]);
    return out;
  }
};

// The app is declared last and reset first, so the fakes, the runtime and the home outlive the
// threads that use them.
class GenerationTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fakes::FakeOllama ollama;
  fakes::FakeImageAPI images;
  WaitingRuntime runtime;
  core::Context ctx = core::Context::WithCancel(core::Context::Background());
  std::unique_ptr<App> app;

  ~GenerationTest() override {
    // Cancelling first ends requests still held by a fake, some of them for 30 s, before the app
    // is taken down.
    ctx.Cancel();
    app.reset();
  }

  std::filesystem::path ImageDir() { return home.path() / "images"; }

  void Start(json settings = json::object()) {
    // The image API is off unless a test turns it on, so by default only Ollama is in play. The
    // showcase is marked as seeded so that first-start seeding does not mix its data into what the
    // tests count.
    json file = {{"ollama_url", ollama.URL()},
                 {"image_api_url", images.URL()},
                 {"enable_image_api", false},
                 {"selected_model", "x/z-image-turbo:latest"},
                 {"image_dir", ImageDir().string()},
                 {"showcase_seeded", true}};
    // Keys in settings replace the defaults above: {"enable_image_api", true} turns the image API
    // on and leaves the rest as it is.
    file.update(settings);
    std::filesystem::create_directories(home.path() / ".brishka");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the app starts.
    std::ofstream(home.path() / ".brishka" / "config.json") << file.dump(2);
    app = std::make_unique<App>("test");
    app->startup(runtime, ctx);
  }

  // The fixed seed makes two calls with the same prompt describe the same picture. Tests also rely
  // on the size, which gives the folder name 256x128, and on the 4 steps.
  queue::GenerationParams Params(std::string prompt = "a red fox") {
    queue::GenerationParams p;
    p.UserPrompt = prompt;
    p.GenerationPrompt = prompt;
    p.Model = "x/z-image-turbo:latest";
    p.Width = 256;
    p.Height = 128;
    p.NumInferenceSteps = 4;
    p.Seed = 7;
    return p;
  }

  std::string Status(const std::string& id) {
    for (const auto& job : app->generation().GetQueueState())
      if (job.ID == id) return std::string(core::EnumName(job.Status));
    // A job that is not in the list has an empty status, so comparisons fail instead of the test
    // crashing.
    return "";
  }
};

TEST_F(GenerationTest, QueuedGenerationWritesFileRowEntryAndOneEvent) {
  Start();
  auto id = app->generation().QueueGenerateImage(Params());
  ASSERT_TRUE(id) << id.error().Text();
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 1));
  // The completion event and the job's final status are waited for separately, since one may be
  // visible before the other.
  ASSERT_TRUE(runtime.WaitFor([&] { return Status(*id) == "completed"; }));

  auto done = runtime.Events("generation_complete");
  ASSERT_EQ(done.size(), 1u);
  const json& r = done[0];
  for (const char* key : {"image_id", "image_path", "history_id", "filename", "base64",
                          "blurhash", "image_url", "generation_prompt", "tags", "width", "height",
                          "model", "seed", "is_random_seed", "steps", "file_size"})
    EXPECT_TRUE(r.contains(key)) << key;
  EXPECT_EQ(r["width"], 256);
  EXPECT_EQ(r["model"], "x/z-image-turbo:latest");
  EXPECT_EQ(r["seed"], 7);
  // The key is there but empty: the event does not carry the picture, and image_url says where to
  // load it.
  EXPECT_EQ(r["base64"], "");
  std::string rel = r["image_path"];
  EXPECT_TRUE(rel.starts_with("256x128/")) << rel;
  EXPECT_EQ(r["image_url"], "/images/" + rel);

  auto bytes = core::ReadFile(ImageDir() / rel);
  ASSERT_TRUE(bytes);
  // The metadata is readable as plain text inside the PNG, and the size check below shows that the
  // file is still a valid picture of 256 by 128.
  EXPECT_NE(bytes->find("x:xmpmeta"), std::string::npos);
  EXPECT_EQ(fakes::PngSize(*bytes), std::make_pair(256, 128));

  auto details = app->images().GetImageDetails(r["image_id"]);
  ASSERT_TRUE(details) << details.error().Text();
  EXPECT_EQ(details->Prompt, "a red fox");
  // The image row and the event have to name the same history entry.
  EXPECT_EQ(details->PromptHistoryID, r["history_id"].get<std::int64_t>());
  EXPECT_GT(details->FileSize, 0);

  auto history = app->history().GetHistory();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].ImageCount, 1);
  auto stats = app->generation().GetStatistics();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->SessionImageCount, 1);

  // The same prompt, model and seed again joins the same entry.
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params()));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 2));
  EXPECT_EQ(runtime.Events("generation_complete")[1]["history_id"], r["history_id"]);
}

TEST_F(GenerationTest, ARandomSeedIsDrawnSentRecordedAndMakesTheSamePictureAgain) {
  Start();
  auto random = Params("a lighthouse");
  // A seed of -1 asks for a random one.
  random.Seed = -1;
  ASSERT_TRUE(app->generation().QueueGenerateImage(random));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 1));
  const json first = runtime.Events("generation_complete")[0];
  const std::int64_t seed = first["seed"];
  EXPECT_TRUE(first["is_random_seed"]);
  // The drawn seed lies between 1 and 4294967295, the largest 32-bit unsigned number.
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 4294967295);
  // Sent where the server reads it.
  EXPECT_EQ(ollama.RequestsTo("/api/generate").back().Json()["options"]["seed"], seed);
  auto details = app->images().GetImageDetails(first["image_id"]);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->Seed, seed);
  EXPECT_TRUE(details->IsRandomSeed);

  // Made again with the recorded seed, as the page does from the image's details.
  auto again = random;
  // Only the seed differs from the first request. The number is the same, but this time it was
  // given, so is_random_seed has to be false.
  again.Seed = seed;
  ASSERT_TRUE(app->generation().QueueGenerateImage(again));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 2));
  const json second = runtime.Events("generation_complete")[1];
  EXPECT_FALSE(second["is_random_seed"]);
  auto a = core::ReadFile(ImageDir() / first["image_path"].get<std::string>());
  auto b = core::ReadFile(ImageDir() / second["image_path"].get<std::string>());
  ASSERT_TRUE(a && b);
  // The chunk right after IHDR is left out of the comparison; everything else has to match byte
  // for byte.
  EXPECT_EQ(fakes::WithoutChunkAfterIHDR(*a), fakes::WithoutChunkAfterIHDR(*b));

  // The history marks the entry of the random pick as such, not the other.
  auto entries = app->history().GetHistory();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries)
    EXPECT_EQ(e.IsRandomSeed, e.ID == first["history_id"].get<std::int64_t>()) << e.ID;

  // A second random pick is another seed, and another picture.
  ASSERT_TRUE(app->generation().QueueGenerateImage(random));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 3));
  EXPECT_NE(runtime.Events("generation_complete")[2]["seed"], seed);
}

TEST_F(GenerationTest, OllamaStepsReachThePageWhileTheJobRuns) {
  Start();
  // Without the pause the job could be over before GetQueueState is asked, and the step would not
  // be seen.
  ollama.SetPullInterval(150ms);  // between the streamed lines
  auto id = app->generation().QueueGenerateImage(Params());
  ASSERT_TRUE(id);
  ASSERT_TRUE(runtime.WaitFor([&] {
    for (const auto& job : app->generation().GetQueueState())
      if (job.ID == *id && job.Progress && job.Progress->step) return true;
    return false;
  }));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 1));
  std::vector<int> steps;
  // The total of 4 comes from NumInferenceSteps in Params.
  for (const auto& e : runtime.Events("queue:progress")) {
    EXPECT_EQ(e["job_id"], *id);
    EXPECT_EQ(e["progress"]["total"], 4);
    steps.push_back(e["progress"]["step"]);
  }
  // Comparing the whole list catches a step that is missing, repeated or out of order.
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4}));
  for (const auto& update : runtime.Events("queue_update"))
    for (const auto& job : update)
      if (job["status"] != "running" && job["status"] != "translating") {
        // Progress belongs to a job at work. In any other status the key has to be absent, not
        // merely null.
        EXPECT_FALSE(job.contains("progress")) << job.dump();
      }
}

TEST_F(GenerationTest, OpenAIModelsGoToTheImageAPI) {
  images.SetModels(std::vector<std::string>{"flux"});
  Start({{"enable_image_api", true}});
  auto p = Params();
  p.Model = "openai/flux";
  auto id = app->generation().QueueGenerateImage(p);
  ASSERT_TRUE(id);
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 1));
  // The page keeps seeing the full name, while the server below is asked for "flux" without the
  // "openai/" prefix.
  EXPECT_EQ(runtime.Events("generation_complete")[0]["model"], "openai/flux");
  auto sent = images.RequestsTo("/v1/images/generations");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Json()["model"], "flux");
  EXPECT_TRUE(ollama.RequestsTo("/api/generate").empty());
}

TEST_F(GenerationTest, OpenAIModelWithoutImageAPIFailsWithValidation) {
  Start();
  auto p = Params();
  p.Model = "openai/flux";
  // Queuing succeeds even though no image API is enabled; the model is refused when the job runs,
  // so the error arrives as an event.
  ASSERT_TRUE(app->generation().QueueGenerateImage(p));
  ASSERT_TRUE(runtime.WaitCount("generation_failed", 1));
  std::string error = runtime.Events("generation_failed")[0]["error"];
  EXPECT_NE(error.find("ERR_VALIDATION"), std::string::npos) << error;
  // The job fails before even the folder for its size is made.
  EXPECT_FALSE(std::filesystem::exists(ImageDir() / "256x128"));
}

TEST_F(GenerationTest, BadAnswersFailTheJobWriteNothingAndTheQueueGoesOn) {
  Start();
  struct Case {
    const char* name;
    Fault fault;
    const char* expect;
  };
  // Valid base64 around plain text: it gets past the decoding step and has to be stopped by the
  // check for an image.
  std::string notImage = core::Base64Encode(std::string("hello, this is text"));
  std::string png = fakes::PhotoLikePng(64, 64, "x", 1);
  // Half of a real PNG, encoded correctly, so that only a check of the picture's completeness can
  // refuse it.
  std::string cut = core::Base64Encode(png.substr(0, png.size() / 2));
  std::vector<Case> cases = {
      {"not base64", {.kind = FaultKind::kInvalidBase64}, "invalid image data"},
      {"server error", {.kind = FaultKind::kStatus, .status = 500, .body = R"({"error":"boom"})"},
       "boom"},
      {"not an image", {.kind = FaultKind::kStatus, .status = 200,
                        .body = json{{"image", notImage}, {"done", true}}.dump()},
       "not an image"},
      {"empty", {.kind = FaultKind::kStatus, .status = 200,
                 .body = json{{"image", ""}, {"done", true}}.dump()}, ""},
      {"truncated", {.kind = FaultKind::kStatus, .status = 200,
                     .body = json{{"image", cut}, {"done", true}}.dump()}, "truncated"},
  };
  std::size_t n = 0;
  for (auto& c : cases) {
    // The fault is used up by one request, so it cannot leak into the next case or the good job at
    // the end.
    c.fault.times = 1;
    ollama.AddFault("/api/generate", c.fault);
    ASSERT_TRUE(app->generation().QueueGenerateImage(Params(c.name)));
    // The failures add up: the first case waits for one event, the fifth for five.
    ASSERT_TRUE(runtime.WaitCount("generation_failed", ++n)) << c.name;
    std::string error = runtime.Events("generation_failed").back()["error"];
    // An empty expected text matches any message, so the "empty" case only asks that the job
    // fails.
    EXPECT_NE(error.find(c.expect), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_FALSE(std::filesystem::exists(ImageDir() / "256x128"));
  // After five failures in a row the same queue still has to complete a normal job.
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params()));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 1));
}

// A port nothing listens on: bound, then let go, so a connection there is refused.
int RefusingPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
  // then reads back which port it picked.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order and has to be converted before it goes into a URL.
  return ntohs(addr.sin_port);
}

// Every way a model server can let a job down, on both image servers, one job at a time
// (a single slot, so a slot kept by a failed job would stall the next case): each job
// fails with a readable reason, and no file or row of it is left.
TEST_F(GenerationTest, ServerFailuresFailTheJobFreeTheSlotAndLeaveNothing) {
  images.SetModels(std::vector<std::string>{"flux"});
  fakes::FakeSdCpp sd;
  fakes::FakeWebUI webui;
  // The time limit of 1 s keeps the hanging and dripping cases short.
  Start({{"enable_image_api", true}, {"max_parallel_jobs", 1}, {"generation_timeout", 1}});
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort());
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // on the server's path; nullopt: see `script`
    const char* expect;
    // Makes the server misbehave (true) and behave again (false); empty with no fault:
    // the server's address refuses connections.
    std::function<void(bool)> script = {};
  };
  // Every server's cases, with the words its client reports the time limit in.
  auto cases = [](const char* timed_out, std::vector<Case> own = {}) {
    // The slow drip sends one byte every 200 ms, so data keeps flowing and only a limit on the
    // whole request ends it, not one on silence. The enormous answer is 256 MiB plus 1 MiB,
    // 269484032 bytes, just over the 268435456 named in the expected message.
    std::vector<Case> all = {
        {"refused", std::nullopt, "Couldn't connect to server"},
        {"hang", Fault{.kind = FaultKind::kHang}, timed_out},
        {"slow drip", Fault{.kind = FaultKind::kSlowDrip, .delay = 200ms, .size = 1}, timed_out},
        {"dropped mid-body", Fault{.kind = FaultKind::kDropMidBody}, "transfer closed with"},
        {"garbage", Fault{.kind = FaultKind::kGarbage}, "failed to decode"},
        {"enormous", Fault{.kind = FaultKind::kHuge, .size = (256u << 20) + (1u << 20)},
         "than 268435456 bytes"},
    };
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  // One row per server: where its faults are placed, which model name leads a job to it, and what
  // goes wrong there.
  struct Server {
    const char* name;
    fakes::FakeServer& fake;
    const char* path;
    const char* model;
    // Points at the setting that holds this server's address, so the refused case can overwrite
    // and restore it without knowing which server it is. The three image servers share
    // ImageAPIURL.
    std::string config::Config::*url;
    const char* kind;  // the image server's kind; "" for Ollama
    std::vector<Case> cases;
  };
  const Server servers[] = {
      {"ollama", ollama, "/api/generate", "x/z-image-turbo:latest", &config::Config::OllamaURL, "",
       cases("timed out")},
      {"image api", images, "/v1/images/generations", "openai/flux", &config::Config::ImageAPIURL,
       "openai", cases("timed out")},
      // Its jobs are looked at, so the faults hit a look; a hang there is a look that
      // outlasts the picture's time limit.
      {"sd-server", sd, "/sdcpp/v1/jobs/*", "openai/sd_xl_turbo_1.0_fp16.safetensors",
       &config::Config::ImageAPIURL, "sdcpp",
       cases("did not finish the picture within 1 s",
             {{"job unknown to the server", std::nullopt, "lost the picture's job",
               [&](bool on) { sd.SetLoseJobs(on); }},
              {"a queue that never moves", std::nullopt,
               "did not finish the picture within 1 s (still queued at position 1)",
               [&](bool on) { sd.SetStalled(on); }}})},
      {"webui", webui, "/sdapi/v1/txt2img", "openai/sd_xl_base_1.0", &config::Config::ImageAPIURL,
       "webui", cases("context deadline exceeded")},
  };
  // Counts across all servers, since the events are not cleared between them: 6 + 6 + 8 + 6 = 26
  // by the end.
  std::size_t failures = 0;
  for (const auto& server : servers) {
    // Ollama was set up by Start. The others take turns behind the same image API settings, so
    // each has to be switched in before its cases.
    if (*server.kind) {
      // Saved the way the page does it: read the settings, change them, send them back. Masked
      // keys return as the mask, which SaveConfig takes as unchanged.
      AppConfig page{app->config().GetConfig()};
      page.value.ImageAPIURL = server.fake.URL();
      page.value.ImageAPIKind = server.kind;
      ASSERT_TRUE(app->config().SaveConfig(page));
    }
    for (const auto& c : server.cases) {
      SCOPED_TRACE(std::string(server.name) + ", " + c.name);
      // A case breaks its server in one of three ways: a fault for a single request, a script that
      // switches the fake's behaviour, or an address that refuses connections.
      if (c.fault) {
        Fault fault = *c.fault;
        fault.times = 1;
        server.fake.AddFault(server.path, fault);
      } else if (c.script) {
        c.script(true);
      } else {
        AppConfig page{app->config().GetConfig()};
        page.value.*server.url = refused;
        ASSERT_TRUE(app->config().SaveConfig(page));
      }
      auto p = Params(c.name);
      p.Model = server.model;
      auto id = app->generation().QueueGenerateImage(p);
      ASSERT_TRUE(id);
      ASSERT_TRUE(runtime.WaitCount("generation_failed", ++failures));
      std::string error = runtime.Events("generation_failed").back()["error"];
      EXPECT_NE(error.find(c.expect), std::string::npos) << error;
      EXPECT_EQ(Status(*id), "failed");
      // With a single slot, a count above 0 here would mean that the failed job still holds it.
      EXPECT_EQ(app->RunningJobCount(), 0) << "the slot is free";
      if (c.script) {
        // A script stays on until it is switched off, unlike a fault, which is used up by its one
        // request.
        c.script(false);
      } else if (!c.fault) {
        AppConfig page{app->config().GetConfig()};
        // The real address has to be back before the next case, or every later case for this
        // server would be refused too.
        page.value.*server.url = server.fake.URL();
        ASSERT_TRUE(app->config().SaveConfig(page));
      }
    }
  }
  // Only regular files count as leftovers; empty folders are allowed.
  std::vector<std::filesystem::path> left;
  if (std::filesystem::exists(ImageDir()))
    for (const auto& e : std::filesystem::recursive_directory_iterator(ImageDir()))
      if (e.is_regular_file()) left.push_back(e.path());
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(left.empty()) << left.front();
  auto stats = app->generation().GetStatistics();
  ASSERT_TRUE(stats);
  // No image row may be left in the database either.
  EXPECT_EQ(stats->AllTimeImageCount, 0);
  EXPECT_TRUE(runtime.Events("generation_complete").empty());

  // The servers still serve the next job.
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params("after")));
  // The image API settings still point at the last server in the table, webui, so this job uses
  // that server's model name.
  auto viaAPI = Params("after, via the image server");
  viaAPI.Model = "openai/sd_xl_base_1.0";
  ASSERT_TRUE(app->generation().QueueGenerateImage(viaAPI));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 2));
}

TEST_F(GenerationTest, RemovingARunningJobAbortsItsRequest) {
  Start();
  // The long delay keeps the request open, so the removal meets a job at work.
  ollama.SetImageDelay(30s);
  auto id = app->generation().QueueGenerateImage(Params());
  ASSERT_TRUE(id);
  // Waiting until the server has the request matters: removed earlier, the job might still be
  // queued and there would be nothing to abort.
  ASSERT_TRUE(runtime.WaitFor([&] { return ollama.RequestsTo("/api/generate").size() == 1; }));
  auto start = std::chrono::steady_clock::now();
  app->generation().RemoveQueueJob(*id);
  ASSERT_TRUE(runtime.WaitFor([&] { return Status(*id) == "cancelled"; }));
  // The slot is free again: a next job runs at once.
  ollama.SetImageDelay(0ms);
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params("next")));
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 1));
  // Far below the 30 s delay, so the first request must have been cut off and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Checked again after the next job has finished: the aborted request must not turn the status
  // into something else later, nor be reported as a failure.
  EXPECT_EQ(Status(*id), "cancelled");
  EXPECT_TRUE(runtime.Events("generation_failed").empty());
  EXPECT_EQ(runtime.Events("generation_complete")[0]["generation_prompt"], "next");
}

TEST_F(GenerationTest, ShutdownEndsRunningJobsBeforeTheDatabaseCloses) {
  Start();
  ollama.SetImageDelay(30s);
  auto id = app->generation().QueueGenerateImage(Params());
  ASSERT_TRUE(id);
  // The shutdown has to meet a job whose request is already open.
  ASSERT_TRUE(runtime.WaitFor([&] { return ollama.RequestsTo("/api/generate").size() == 1; }));
  ctx.Cancel();  // as the shell does before calling shutdown
  app->shutdown();
  // The job's thread has returned: its end is reported, and nothing comes after.
  auto updates = runtime.Events("queue_update");
  ASSERT_FALSE(updates.empty());
  ASSERT_EQ(updates.back().size(), 1u);
  // The test leaves open which end status the job gets; it only asks that the job is no longer
  // running and has an end time.
  EXPECT_NE(updates.back()[0]["status"], "running");
  EXPECT_FALSE(updates.back()[0]["ended_at"].is_null());
  // Gives a thread that wrongly lived on the time to send another update, which the next check
  // would count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runtime.Events("queue_update").size(), updates.size());
  ollama.SetImageDelay(0ms);
}

TEST_F(GenerationTest, TranslationSetsTranslatingThenRunningWithAnchorPrefix) {
  Start();
  ASSERT_TRUE(app->presets().AddBrandAnchor("Neon", "neon glow", "g", false, true));
  auto anchors = app->presets().GetBrandAnchors();
  ASSERT_TRUE(anchors);
  std::int64_t anchorID = 0;
  // The anchor is looked up by name to learn the id the database gave it.
  for (auto& a : *anchors)
    if (a.Name == "Neon") anchorID = a.ID;
  auto p = Params("ein roter Fuchs");
  // A marker text: if it reached the model, the page's prompt would have been sent instead of one
  // rebuilt from the user's prompt and the anchor.
  p.GenerationPrompt = "page composed";
  p.Translate = true;
  p.BrandAnchorID = anchorID;
  auto id = app->generation().QueueGenerateImage(p);
  ASSERT_TRUE(id);
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 1));
  auto statuses = runtime.Statuses(*id);
  auto at = std::find(statuses.begin(), statuses.end(), "translating");
  ASSERT_NE(at, statuses.end());
  // The job has to go from translating straight to running, with no other status between.
  EXPECT_EQ(*(at + 1), "running");
  auto sent = ollama.RequestsTo("/api/generate");
  ASSERT_GE(sent.size(), 2u);
  // Translation and image generation use the same path, so the last request is the one for the
  // image.
  EXPECT_EQ(sent.back().Json()["prompt"], "neon glow, ein roter Fuchs");
}

// Several anchors combined in one image: the translation keeps every one of them, in the
// order the user chose, then the translated text; the page's composed prompt (of the
// untranslated text) is not sent.
TEST_F(GenerationTest, TranslationKeepsEveryChosenAnchorInTheUsersOrder) {
  Start();
  std::map<std::string, std::int64_t> id;
  for (auto [name, prompt] : {std::pair{"Neon", "neon glow"}, std::pair{"Grain", "film grain"},
                              std::pair{"Warm", "warm light"}, std::pair{"Blank", "  "}}) {
    // The anchor named Blank has a prompt of two spaces, for the case where an anchor has nothing
    // to add.
    ASSERT_TRUE(app->presets().AddBrandAnchor(name, prompt, "g", false, true));
  }
  auto anchors = app->presets().GetBrandAnchors();
  ASSERT_TRUE(anchors);
  // The ids are known only after the anchors are saved, so the cases refer to them by name.
  for (auto& a : *anchors) id[a.Name] = a.ID;
  const std::string translated =
      R"({"model":"translategemma:4b","response":"a red fox","done":true})";
  struct Case {
    const char* name;
    std::vector<std::int64_t> chosen;
    Fault translation;  // the translation model's answer
    std::string sent;   // the prompt the image model gets
  };
  // The order of the ids decides the order of the text: Warm, Neon, Grain gives "warm light, neon
  // glow, film grain". A blank anchor and the unknown id 99999 vanish without leaving a stray
  // comma. When the translation fails, the anchors stay and the user's own text follows them, so
  // the image is still made.
  const Case cases[] = {
      {"three anchors",
       {id["Warm"], id["Neon"], id["Grain"]},
       Fault{.status = 200, .body = translated, .times = 1},
       "warm light, neon glow, film grain, a red fox"},
      {"blank and unknown anchors left out",
       {id["Grain"], id["Blank"], 99999, id["Neon"]},
       Fault{.status = 200, .body = translated, .times = 1},
       "film grain, neon glow, a red fox"},
      {"failed translation: the user prompt",
       {id["Neon"], id["Warm"], id["Grain"]},
       Fault{.status = 500, .body = R"({"error":"model crashed"})", .times = 1},
       "neon glow, warm light, film grain, ein roter Fuchs"},
  };
  std::size_t done = 0;
  for (const auto& c : cases) {
    // Forgetting earlier requests lets the check below expect exactly two: the translation and the
    // image.
    ollama.ClearRequests();
    // The prepared answer serves one request. The translation is sent first and takes it, and the
    // image request then gets the fake's normal answer.
    ollama.AddFault("/api/generate", c.translation);
    auto p = Params("ein roter Fuchs");
    p.GenerationPrompt = "the page's composition of the untranslated prompt";
    p.Translate = true;
    p.BrandAnchorID = c.chosen.front();
    p.BrandAnchorIDs = c.chosen;
    ASSERT_TRUE(app->generation().QueueGenerateImage(p)) << c.name;
    ASSERT_TRUE(runtime.WaitCount("generation_complete", ++done)) << c.name;
    auto sent = ollama.RequestsTo("/api/generate");
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_NE(sent[0].Json()["prompt"].get<std::string>().find("ein roter Fuchs"),
              std::string::npos)
        << c.name << ": the user prompt is what gets translated";
    // The same text has to appear in the request, in the event and in the stored image row, so the
    // record shows what the model was really given.
    EXPECT_EQ(sent[1].Json()["prompt"], c.sent) << c.name;
    auto complete = runtime.Events("generation_complete").back();
    EXPECT_EQ(complete["generation_prompt"], c.sent) << c.name;
    auto image = app->images().GetImage(complete["image_id"].get<std::int64_t>());
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->GenerationPrompt, c.sent) << c.name;
  }
}

TEST_F(GenerationTest, AnalysisStoresEntryAndStyleAddsAnchor) {
  Start();
  std::string image = core::Base64Encode(fakes::PhotoLikePng(32, 32, "a", 1));
  ASSERT_TRUE(app->generation().QueueAnalyzeImage(image, "describe", ""));
  ASSERT_TRUE(runtime.WaitCount("analysis_complete", 1));
  auto done = runtime.Events("analysis_complete")[0];
  EXPECT_GT(done["history_id"].get<std::int64_t>(), 0);
  auto sent = ollama.RequestsTo("/api/generate");
  ASSERT_EQ(sent.size(), 1u);
  // Only the beginning is compared, enough to show that the "describe" mode chose its own
  // instruction.
  EXPECT_TRUE(sent[0].Json()["prompt"].get<std::string>().starts_with(
      "Analyze this image in detail to create a high-quality image generation prompt.\n"));

  ASSERT_TRUE(app->generation().QueueAnalyzeImage(image, "style", "Golden"));
  ASSERT_TRUE(runtime.WaitCount("analysis_complete", 2));
  // Two analyses but one such event: "describe" leaves the anchors alone, and only "style" adds
  // one. The single toast follows the same rule.
  EXPECT_EQ(runtime.Events("brand_anchors_updated").size(), 1u);
  auto toast = runtime.Events("toast");
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_TRUE(toast[0]["message"].get<std::string>().starts_with("Style 'Golden' saved: "));
  auto anchors = app->presets().GetBrandAnchors();
  ASSERT_TRUE(anchors);
  EXPECT_TRUE(std::any_of(anchors->begin(), anchors->end(),
                          [](auto& a) { return a.Name == "Golden" && a.Group == "generated"; }));
  auto history = app->history().GetHistory();
  ASSERT_TRUE(history);
  // Both analyses leave a history entry, including the one that also saved a style.
  EXPECT_EQ(std::count_if(history->begin(), history->end(),
                          [](auto& d) { return d.EntryType == 2; }),
            2);
}

TEST_F(GenerationTest, AnalysisRefusals) {
  Start({{"enable_analysis", false}});
  // The image is not even a real one: the disabled setting refuses the call before the data
  // matters, and no job is added.
  auto refused = app->generation().QueueAnalyzeImage("x", "", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("Image analysis is disabled"), std::string::npos);
  EXPECT_TRUE(app->generation().GetQueueState().empty());
}

TEST_F(GenerationTest, BatchWithAnchorsQueuesInAnchorThenCombinationOrder) {
  Start();
  ollama.SetImageDelay(30s);  // keep the jobs from finishing; only the order matters
  ASSERT_TRUE(app->presets().AddBrandAnchor("A", "pa", "g", false, true));
  // Anchor B has no prompt, so its jobs show that an empty anchor adds neither text nor a comma.
  ASSERT_TRUE(app->presets().AddBrandAnchor("B", "", "g", false, true));
  auto anchors = app->presets().GetBrandAnchors();
  ASSERT_TRUE(anchors);
  std::vector<std::int64_t> ids;
  // The ids are taken in the order the database lists them; the check for "pa" in the first job
  // needs A to come first.
  for (auto& a : *anchors)
    if (a.Name == "A" || a.Name == "B") ids.push_back(a.ID);
  ASSERT_EQ(ids.size(), 2u);
  auto p = Params("a $color$ car");
  // The flag alone is not enough; together with two ids it makes one pass per anchor, so two
  // anchors and two colours give four jobs.
  p.BatchAnchors = true;
  p.BrandAnchorIDs = ids;
  p.NegativePrompt = "rust";
  auto jobs = app->batch().GenerateBatchImagesAs(p, {{"color", {"red", "blue"}}}, "", 0);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 4u);
  auto jobByID = [&](const std::string& id) {
    for (auto& j : app->generation().GetQueueState())
      if (j.ID == id) return j;
    // An unknown id gives a default job, so the checks that follow fail instead of crashing.
    return queue::Job{};
  };
  std::map<std::string, queue::Job> byID;
  for (auto& id : *jobs) byID[id] = jobByID(id);
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (auto& id : *jobs)
    order.emplace_back(byID[id].Params.BrandAnchorID, byID[id].Params.BatchValues["color"]);
  EXPECT_EQ(order[0].first, ids[0]);
  EXPECT_EQ(order[1].first, ids[0]);
  EXPECT_EQ(order[2].first, ids[1]);
  // The test does not fix which colour comes first, only that both anchors go through the colours
  // in the same order.
  EXPECT_EQ(order[0].second, order[2].second);
  EXPECT_NE(order[0].second, order[1].second);
  // If red comes first this reads "pa, a red car", while the third job, made with anchor B, is
  // just "a red car".
  EXPECT_EQ(byID[(*jobs)[0]].Params.GenerationPrompt, "pa, a " + order[0].second + " car");
  EXPECT_EQ(byID[(*jobs)[2]].Params.GenerationPrompt, "a " + order[2].second + " car");
  for (auto& [id, job] : byID) EXPECT_EQ(job.Params.NegativePrompt, "rust") << "every job carries it";
  std::int64_t recipe = byID[(*jobs)[0]].Params.HistoryID;
  // The prompt has a '$' and the mode is empty, so with no recipe found a new one was saved and
  // its id given to the jobs.
  EXPECT_GT(recipe, 0);
  auto entries = app->history().GetHistory();
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) {
    if (e.ID == recipe) {
      EXPECT_EQ(e.NegativePrompt, "rust") << "and the recipe";
    }
  }
  EXPECT_EQ(app->batch().FindBatchRecipeForPrompt("a $color$ car").ID, recipe);

  // "update" with id 0 behaves like the empty mode: the same recipe is found again.
  auto again = app->batch().GenerateBatchImagesAs(Params("a $color$ car"), {{"color", {"green"}}},
                                          "update", 0);
  ASSERT_TRUE(again);
  // The second batch joins the existing recipe instead of adding another one.
  EXPECT_EQ(jobByID((*again)[0]).Params.HistoryID, recipe);
  auto info = app->batch().FindBatchRecipeForPrompt("a $color$ car");
  ASSERT_TRUE(info.BatchVars);
  // The values are replaced, not merged: red and blue are gone.
  EXPECT_EQ(info.BatchVars->at("color"), std::vector<std::string>{"green"});

  // No "$": no recipe.
  auto plain = app->batch().GenerateBatchImagesAs(Params("plain"), {{"x", {"1"}}}, "new", 0);
  ASSERT_TRUE(plain);
  // The mode "new" does not override that rule, so this job belongs to no recipe.
  EXPECT_EQ(jobByID((*plain)[0]).Params.HistoryID, 0);
  for (auto& j : app->generation().GetQueueState()) app->generation().RemoveQueueJob(j.ID);
}

TEST_F(GenerationTest, CloseKeepSavesTheQueueAndTheNextStartRunsIt) {
  Start();
  // Neither job can finish before the close, so both have to be saved.
  ollama.SetImageDelay(30s);
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params("kept one")));
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params("kept two")));
  // True holds the window open while jobs are waiting for an answer; once CloseResponse has been
  // given one, the same call lets it close.
  EXPECT_TRUE(app->beforeClose());
  app->lifecycle().CloseResponse("1", true);
  EXPECT_FALSE(app->beforeClose());
  ctx.Cancel();
  // The app is gone but the home stays, which is where the next start finds the saved queue.
  app.reset();

  ollama.SetImageDelay(0ms);
  // A cancelled context stays cancelled, so the second run needs a new one.
  ctx = core::Context::WithCancel(core::Context::Background());
  Start();
  // The first run completed nothing, so both events come from the jobs that were kept.
  ASSERT_TRUE(runtime.WaitCount("generation_complete", 2));
  auto path = queue::Manager::SavedQueuePath();
  ASSERT_TRUE(path);
  // The file has to be gone once its jobs are taken over, or another start would run them again.
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(GenerationTest, CloseDiscardClearsTheSavedQueue) {
  Start();
  ollama.SetImageDelay(30s);
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params()));
  app->lifecycle().CloseResponse("1", true);
  auto path = queue::Manager::SavedQueuePath();
  ASSERT_TRUE(path);
  // Proves that the first answer wrote the file, so its absence further down is the work of the
  // second answer.
  EXPECT_TRUE(std::filesystem::exists(*path));
  ASSERT_TRUE(app->generation().QueueGenerateImage(Params()));
  // False discards: it removes the file saved by the earlier answer as well, and closing is no
  // longer held back.
  app->lifecycle().CloseResponse("2", false);
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_FALSE(app->beforeClose());
}

}  // namespace
}  // namespace brishka::app
