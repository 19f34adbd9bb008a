/*
 * Runs the model commands of an App against fake Ollama and image API servers and checks both the
 * answers and the requests those servers received. Start writes a configuration file into the
 * temporary home and starts the App on it, so it comes before any use of `app`; later changes go
 * through SaveConfig with a copy from Current. Request counts on the fakes show what came from the
 * cache, and the recording runtime keeps the events. The last test goes through a registry to
 * check names and arities.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/app.h"
#include "fake_image_api.h"
#include "fake_ollama.h"
#include "queue/job.h"
#include "shell/registry.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::FaultKind;
using fakes::OllamaGeneration;
using nlohmann::json;

using testing::RecordingRuntime;

class ModelCommandsTest : public ::testing::Test {
 protected:
  // `app` is declared last and so destroyed first, while the home, the fakes and the runtime it
  // works with still exist.
  testing::TempHome home;
  fakes::FakeOllama ollama;
  fakes::FakeImageAPI images;
  RecordingRuntime runtime;
  core::Context ctx = core::Context::WithCancel(core::Context::Background());
  std::unique_ptr<App> app;

  // The body runs before the members are destroyed, so requests still waiting on this context are
  // told to stop before the App goes.
  ~ModelCommandsTest() override { ctx.Cancel(); }

  // Starts the application on a configuration file holding `settings` over the fakes.
  void Start(json settings = json::object()) {
    json file = {{"ollama_url", ollama.URL()},
                 {"image_api_url", images.URL()},
                 {"enable_image_api", true},
                 {"selected_model", "x/z-image-turbo:latest"},
                 {"showcase_seeded", true}};
    // Replaces whole top-level keys, so a test's own value wins over the default above, as when
    // one passes another "ollama_url".
    file.update(settings);
    std::filesystem::create_directories(home.path() / ".brishka");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before startup runs. It would not create the folder itself, hence the line before.
    std::ofstream(home.path() / ".brishka" / "config.json") << file.dump(2);
    app = std::make_unique<App>("test");
    app->startup(runtime, ctx);
  }
  // A copy: changing it has no effect on the App until it is passed to SaveConfig.
  AppConfig Current() {
    AppConfig c;
    c.value = app->config().GetConfig();
    return c;
  }
  // A model list costs one request to this path, so the count tells whether the cache was used.
  std::size_t TagRequests() { return ollama.RequestsTo("/api/tags").size(); }
};

// The models the fake server starts with, in the order it lists them. Tests rely on the positions:
// qwen3-vl:4b is index 3, and a pulled model follows at index 4.
const std::vector<std::string> kOllamaNames = {
    "x/z-image-turbo:latest", "gnokit/improve-prompt:latest", "translategemma:4b", "qwen3-vl:4b"};

// Takes the first list by value, so appending leaves kOllamaNames as it is.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ModelCommandsTest, ModelListIsCachedUntilASaveOrAPull) {
  Start();
  const auto all = With(kOllamaNames, {"openai/flux-schnell", "openai/sdxl-turbo"});
  EXPECT_EQ(*app->models().ListModels(), all);
  EXPECT_EQ(*app->models().ListModels(), all);
  // Two calls, one request: the second list came from the cache.
  EXPECT_EQ(TagRequests(), 1u);

  // The configuration is saved unchanged, and even that empties the cache.
  ASSERT_TRUE(app->config().SaveConfig(Current()).has_value());
  EXPECT_EQ(*app->models().ListModels(), all);
  EXPECT_EQ(TagRequests(), 2u);

  // The fake adds the pulled model to the end of its own list, so it stands before the image API's
  // names.
  ASSERT_TRUE(app->models().PullModel("llava:7b").has_value());
  EXPECT_EQ(*app->models().ListModels(),
            With(With(kOllamaNames, {"llava:7b"}), {"openai/flux-schnell", "openai/sdxl-turbo"}));
  EXPECT_EQ(TagRequests(), 3u);

  auto caps = app->models().GetModelCapabilities();
  ASSERT_TRUE(caps.has_value());
  // Four models from the start, one pulled and two of the image API. Index 4 below is the pulled
  // one.
  ASSERT_EQ(caps->size(), 7u);
  EXPECT_EQ(json((*caps)[4]),
            json::parse(R"({"name":"llava:7b","is_multimodal":true,"families":[]})"));
  EXPECT_FALSE((*caps)[3].IsMultimodal);  // qwen3-vl: the flag looks only at the name
  // Still three: the capabilities were worked out from the cached list.
  EXPECT_EQ(TagRequests(), 3u);
}

TEST_F(ModelCommandsTest, OllamaDownWithAndWithoutTheImageAPI) {
  // No server is expected on this port, so connecting fails and only the image API's names are
  // left.
  Start({{"ollama_url", "http://127.0.0.1:1"}});
  EXPECT_EQ(*app->models().ListModels(),
            (std::vector<std::string>{"openai/flux-schnell", "openai/sdxl-turbo"}));

  // With the image API off as well there are no names to fall back on, so Ollama's own error is
  // returned, and GetModelCapabilities fails with it.
  AppConfig off = Current();
  off.value.EnableImageAPI = false;
  ASSERT_TRUE(app->config().SaveConfig(off).has_value());
  auto down = app->models().ListModels();
  ASSERT_FALSE(down.has_value());
  EXPECT_TRUE(
      down.error().Text().starts_with("[ERR_OLLAMA_CONNECT] failed to connect to Ollama API: "));
  EXPECT_FALSE(app->models().GetModelCapabilities().has_value());

  // The image API down too: its failure is only a warning.
  AppConfig broken = Current();
  broken.value.OllamaURL = ollama.URL();
  broken.value.EnableImageAPI = true;
  broken.value.ImageAPIURL = "http://127.0.0.1:1";
  ASSERT_TRUE(app->config().SaveConfig(broken).has_value());
  EXPECT_EQ(*app->models().ListModels(), kOllamaNames);
}

TEST_F(ModelCommandsTest, ModelsForTask) {
  // This server lists capabilities but has no model with "vision"; the older one below lists none
  // at all. The two must be told apart: the first gives an empty list for analysis, the second
  // every name.
  fakes::FakeOllama textOnly(OllamaGeneration::kV0_32_5);
  textOnly.SetModels(
      {{"llama3.2:3b", {"completion", "tools"}}, {"x/z-image-turbo:latest", {"image"}}});
  fakes::FakeOllama older(OllamaGeneration::kV0_20);
  Start();
  struct Case {
    const char* name;
    std::string task, url;
    std::vector<std::string> names;
  };
  // The blank URL of the translation case counts as empty and leads to the main server.
  // "completion" keeps three of its four models; the image model is left out.
  const Case cases[] = {
      {"analysis on the main server", "analysis", "", {"qwen3-vl:4b"}},
      {"translation on the main server",
       "translation",
       " ",
       {"gnokit/improve-prompt:latest", "translategemma:4b", "qwen3-vl:4b"}},
      {"optimisation elsewhere", "optimization", textOnly.URL(), {"llama3.2:3b"}},
      {"no vision model there", "analysis", textOnly.URL(), {}},
      {"a server without capabilities lists all", "analysis", older.URL(), kOllamaNames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = app->models().ListModelsForTask(c.task, c.url, "");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.names);
  }
  // The task name holds quotes to show that they are escaped in the message.
  auto unknown = app->models().ListModelsForTask("upscale \"x\"", "", "");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), R"(unknown task "upscale \"x\"")");
}

TEST_F(ModelCommandsTest, MaskedKeysResolveToTheStoredKeyOfThatServer) {
  fakes::FakeOllama optimization, analysis, other;
  // Each server gets a key of its own, so the header received shows which stored key was chosen.
  Start({{"api_key", "main-key"},
         {"optimization_url", optimization.URL()},
         {"optimization_api_key", "opt-key"},
         {"analysis_url", analysis.URL()},
         {"analysis_api_key", "ana-key"},
         {"image_api_key", "img-key"}});
  struct Case {
    const char* name;
    fakes::FakeOllama* server;
    std::string key;
    std::string auth;
  };
  // The row of asterisks is the mask. The last case goes to a server that has a stored key, yet
  // the typed one is sent.
  const Case cases[] = {
      {"main", &ollama, "********", "Bearer main-key"},
      {"optimisation", &optimization, "********", "Bearer opt-key"},
      {"analysis", &analysis, "********", "Bearer ana-key"},
      {"a server not configured", &other, "********", "Bearer main-key"},
      {"a typed key", &analysis, "typed", "Bearer typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the single request found below belongs to it.
    c.server->ClearRequests();
    // The spaces around the URL must be trimmed before it is compared with the stored ones, or the
    // masked key would not be matched to its server.
    auto got = app->models().CheckOllamaConnectionWithParams(" " + c.server->URL() + " ", c.key);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.server->ModelNames());
    auto req = c.server->RequestsTo("/api/tags");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].Header("Authorization"), c.auth);
  }
  EXPECT_EQ(app->models().CheckOllamaConnectionWithParams("  ", "k").error().Text(),
            "Ollama API URL is required");

  // Task lists: a masked key is the task's stored key, an empty URL the task's server.
  analysis.ClearRequests();
  // Names the server and passes the mask; the next call leaves the URL empty, and its key
  // "ignored" is replaced by the stored one.
  ASSERT_TRUE(app->models().ListModelsForTask("analysis", analysis.URL(), "********").has_value());
  ASSERT_TRUE(app->models().ListModelsForTask("analysis", "", "ignored").has_value());
  for (const auto& r : analysis.RequestsTo("/api/tags"))
    EXPECT_EQ(r.Header("Authorization"), "Bearer ana-key");
  // Also makes sure that the loop above had both requests to look at.
  EXPECT_EQ(analysis.RequestsTo("/api/tags").size(), 2u);

  // From here the fake turns away other keys, so the success shows that the mask was replaced by
  // the stored key. The URL is accepted with a /v1/ ending too.
  images.SetRequiredKey("img-key");
  auto api = app->models().CheckImageAPIConnection(images.URL() + "/v1/", "********");
  ASSERT_TRUE(api.has_value()) << api.error().Text();
  EXPECT_EQ(*api, (std::vector<std::string>{"openai/flux-schnell", "openai/sdxl-turbo"}));
  EXPECT_FALSE(app->models().CheckImageAPIConnection(images.URL(), "wrong").has_value());
  EXPECT_EQ(app->models().CheckImageAPIConnection(" ", "k").error().Text(), "image API URL is required");
}

TEST_F(ModelCommandsTest, ConnectionStatus) {
  Start();
  auto status = [&] { return json(app->models().CheckOllamaConnection()); };
  EXPECT_EQ(status(), json::parse(R"({"connected":true,"is_reachable":true,"model_found":true,
                                      "selected_model":"x/z-image-turbo:latest","version":"0.32.5",
                                      "image_generation":"available"})"));
  // Once the list is cached only the ping goes out.
  EXPECT_EQ(TagRequests(), 1u);
  // The first check fetched and cached the list, so this one sends only the ping and the count
  // stays at one.
  status();
  EXPECT_EQ(TagRequests(), 1u);

  // Each save empties the model cache, so the next status works from a fresh list. A failed ASSERT
  // leaves only this lambda, not the test.
  auto select = [&](const std::string& model, const std::string& url) {
    AppConfig c = Current();
    c.value.SelectedModel = model;
    c.value.OllamaURL = url;
    ASSERT_TRUE(app->config().SaveConfig(c).has_value());
  };
  select("x/z-image-turbo:v2", ollama.URL());
  // The server has this model under another tag. Names are compared whole, so the model is missing
  // while the connection is good.
  EXPECT_EQ(status()["model_found"], false);
  EXPECT_EQ(status()["connected"], true);

  select("openai/sdxl-turbo", ollama.URL());
  EXPECT_EQ(status()["model_found"], true);
  // The fault hits one request only. It is enough because the image API is asked on every check of
  // one of its models, although the check before has just succeeded.
  images.AddFault("/v1/models", {.status = 500, .body = "x", .times = 1});
  EXPECT_EQ(status(), json::parse(R"({"connected":false,"is_reachable":false,"model_found":false,
      "selected_model":"openai/sdxl-turbo","version":"0.32.5","image_generation":"available",
      "error":"Image API is disabled or not reachable"})"));

  select("x/z-image-turbo:latest", "http://127.0.0.1:1");
  EXPECT_EQ(status()["error"], "Ollama is not reachable");

  // While jobs are outstanding nothing is asked of any server.
  app->SetOutstandingJobCounter([] { return 2; });
  ollama.ClearRequests();
  select("x/z-image-turbo:latest", ollama.URL());
  // What was learnt of the server before is told.
  EXPECT_EQ(status(), json::parse(R"({"connected":true,"is_reachable":true,"model_found":true,
                                      "selected_model":"x/z-image-turbo:latest","version":"0.32.5",
                                      "image_generation":"available"})"));
  // Leaves time for a stray background request to arrive; without the wait the empty lists below
  // would prove little.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ollama.RequestsTo("/api/version").empty());
  EXPECT_TRUE(ollama.RequestsTo("/api/tags").empty());

  // The two jobs are still counted, but a blank URL is checked before them and so is what gets
  // reported.
  select("x/z-image-turbo:latest", "  ");
  EXPECT_EQ(status()["error"], "Ollama API URL is not configured");
}

// The version the server reports and what its image requests showed, in order: one
// server, its version changed between the steps, jobs run on it where a step says so.
TEST_F(ModelCommandsTest, OllamaImageGenerationFollowsTheVersionAndWhatTheServerAnswered) {
  Start();
  struct Step {
    const char* what;
    std::string version;
    std::optional<Fault> job;  // run an image job first, with this fault (nullopt: none)
    bool run_job;
    const char* state;
  };
  // The answer by which a server shows that it no longer makes images. The failure below it says
  // nothing about that.
  const Fault removal{.status = 400,
                      .body = R"({"error":"image generation models are not currently supported"})"};
  const Fault other{.status = 500, .body = R"({"error":"out of memory"})"};
  // The order matters. A state drawn from the version changes with it, as from "removed" at 0.40.1
  // to "unknown" at 0.13.0. One learnt from an answer stays: the removal still holds after the
  // unrelated failure, and only the successful job clears it.
  const Step steps[] = {
      {"last version that makes images", "0.32.5", std::nullopt, false, "available"},
      {"the version that removed it", "0.32.6", std::nullopt, false, "removed"},
      {"a later one", "0.40.1", std::nullopt, false, "removed"},
      {"before image generation", "0.13.0", std::nullopt, false, "unknown"},
      {"a version that cannot be read", "nightly", std::nullopt, false, "unknown"},
      {"removal answered on an older version", "0.32.5", removal, true, "removed"},
      {"another failure keeps it", "0.32.5", other, true, "removed"},
      {"a success clears it", "0.32.5", std::nullopt, true, "available"},
  };
  int jobs = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ollama.SetVersion(s.version);
    if (s.version == "0.32.5") ollama.SetGeneration(OllamaGeneration::kV0_32_5);
    json before = app->models().CheckOllamaConnection();  // notes the version
    EXPECT_EQ(before["version"], s.version);
    if (s.run_job) {
      // A fault left over from an earlier step must not hit this job.
      ollama.ClearFaults();
      if (s.job) ollama.AddFault("/api/generate", *s.job);
      queue::GenerationParams p;
      p.UserPrompt = p.GenerationPrompt = std::string("job ") + s.what;
      p.Model = "x/z-image-turbo:latest";
      p.Seed = -1;
      ASSERT_TRUE(app->generation().QueueGenerateImage(p));
      ++jobs;
      // A step's job may end either way, so both events are counted together. The runtime keeps
      // them across steps, so the total is compared with the jobs queued so far.
      ASSERT_TRUE(runtime.WaitFor([&] {
        return runtime.Events("generation_complete").size() +
                   runtime.Events("generation_failed").size() >=
               static_cast<std::size_t>(jobs);
      }));
      // The end event alone does not show that the job has left the running count, so that is
      // awaited too before the status is read.
      ASSERT_TRUE(runtime.WaitFor([&] { return app->RunningJobCount() == 0; }));
    }
    json status = app->models().CheckOllamaConnection();
    EXPECT_EQ(status["version"], s.version);
    EXPECT_EQ(status["image_generation"], s.state);
  }
}

TEST_F(ModelCommandsTest, DetailsOfImageAPIModelsNeedNoRequest) {
  Start();
  auto details = app->models().GetModelDetails("openai/anything");
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(json(*details),
            json::parse(R"({"license":"","modelfile":"","parameters":"","template":"",
      "capabilities":["image"],"details":{"format":"","family":"","families":[],"parameter_size":"",
      "quantization_level":""}})"));
  // The prefix alone decides: even a made-up name behind it is answered, and the fake has seen no
  // request at all since the start.
  EXPECT_TRUE(ollama.Requests().empty());
  // A name without the prefix goes to the server, and an unknown one brings back its status and
  // body within the error text.
  auto real = app->models().GetModelDetails("qwen3-vl:4b");
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->Details.ParameterSize, "4.4B");
  EXPECT_EQ(
      app->models().GetModelDetails("nope").error().Text(),
      R"([ERR_OLLAMA_MODEL] ollama API returned error status for model info: status: 404, body: {"error":"model 'nope' not found"})");
}

TEST_F(ModelCommandsTest, PullEvents) {
  Start();
  ASSERT_TRUE(app->models().PullModel("llava:7b").has_value());
  auto events = runtime.Events("model-pull-progress");
  ASSERT_GT(events.size(), 5u);
  EXPECT_EQ(
      events.front(),
      json::parse(
          R"({"model":"llava:7b","status":"pulling manifest","percent":0,"completed":0,"total":0})"));
  // The success line comes without sizes, so completed and total are 0 while percent is 100.
  EXPECT_EQ(
      events.back(),
      json::parse(
          R"({"model":"llava:7b","status":"success","percent":100,"completed":0,"total":0})"));

  // The error arrives as a line inside the stream, so the pull fails after it has begun.
  ollama.AddFault("/api/pull", {.kind = FaultKind::kErrorLine, .body = "disk full"});
  auto failed = app->models().PullModel("llama3.2:3b");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "ollama pull stream error for model llama3.2:3b: disk full");
  // The events of the first pull are still in the list, so the new ones are read from its end:
  // first the bare message from the stream, then the one PullModel adds with the full error text.
  events = runtime.Events("model-pull-progress");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(
      events[events.size() - 2],
      json::parse(
          R"({"model":"llama3.2:3b","status":"error","percent":0,"completed":0,"total":0,"error":"disk full"})"));
  EXPECT_EQ(
      events.back(),
      json::parse(R"({"model":"llama3.2:3b","status":"error","percent":0,"completed":0,"total":0,
      "error":"ollama pull stream error for model llama3.2:3b: disk full"})"));
}

TEST_F(ModelCommandsTest, PreloadRunsInTheBackground) {
  Start();
  // A preload is a request to /api/generate, so the models named there, in order of arrival, are
  // the preloads that were sent.
  auto preloads = [&] {
    std::vector<std::string> models;
    for (const auto& r : ollama.RequestsTo("/api/generate"))
      models.push_back(r.Json().value("model", ""));
    return models;
  };
  // Polls for up to two seconds, 200 times 10 ms, and returns either way; the comparison after it
  // decides.
  auto waitFor = [&](std::size_t n) {
    for (int i = 0; i < 200 && preloads().size() < n; ++i) std::this_thread::sleep_for(10ms);
  };
  // An image API model and an empty name are skipped before a thread is started, so only the third
  // call reaches the server.
  app->models().PreloadModel("openai/sdxl-turbo");
  app->models().PreloadModel("");
  app->models().PreloadModel("qwen3-vl:4b");
  waitFor(1);
  EXPECT_EQ(preloads(), (std::vector<std::string>{"qwen3-vl:4b"}));

  // Three saves, one preload: an unchanged model and a switch to an image API model send nothing,
  // only the change to another Ollama model does.
  AppConfig same = Current();
  ASSERT_TRUE(app->config().SaveConfig(same).has_value());
  AppConfig changed = Current();
  changed.value.SelectedModel = "translategemma:4b";
  ASSERT_TRUE(app->config().SaveConfig(changed).has_value());
  changed.value.SelectedModel = "openai/flux-schnell";
  ASSERT_TRUE(app->config().SaveConfig(changed).has_value());
  waitFor(2);
  // The wait above ends with the second request; this one gives an unwanted third the time to show
  // up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(preloads(), (std::vector<std::string>{"qwen3-vl:4b", "translategemma:4b"}));
}

TEST_F(ModelCommandsTest, PromptTools) {
  Start({{"enable_optimization", false}});
  // Switched off and with no model named, the prompt comes back as it was and nothing is sent.
  EXPECT_EQ(*app->models().OptimizePrompt("a cat", ""), "a cat");
  EXPECT_TRUE(ollama.Requests().empty());
  // Naming a model overrides the switch, which is still off.
  EXPECT_EQ(*app->models().OptimizePrompt("a cat", "gnokit/improve-prompt"),
            "a cat, highly detailed, soft natural light, shallow depth of field, 35mm photograph");

  AppConfig on = Current();
  on.value.EnableOptimization = true;
  // Emptied, as is the translation model, so that the built-in names are used; the last request to
  // the server then shows which model was asked.
  on.value.OptimizationModel = "";
  on.value.TranslationModel = "";
  on.value.ImageAnalysisModel = "qwen3-vl:4b";
  on.value.EnableAnalysis = true;
  ASSERT_TRUE(app->config().SaveConfig(on).has_value());
  ASSERT_TRUE(app->models().OptimizePrompt("a cat", "").has_value());
  EXPECT_EQ(ollama.RequestsTo("/api/generate").back().Json()["model"], "gnokit/improve-prompt");
  EXPECT_EQ(*app->models().TranslatePrompt("un gato", ""), "un gato");
  EXPECT_EQ(ollama.RequestsTo("/api/generate").back().Json()["model"], "translategemma:4b");
  auto described = app->models().AnalyzeImage("aGVsbG8=");
  ASSERT_TRUE(described.has_value()) << described.error().Text();
  EXPECT_FALSE(described->empty());

  // The rest of the configuration stays as saved before, so the error can only come from this
  // switch.
  on.value.EnableAnalysis = false;
  ASSERT_TRUE(app->config().SaveConfig(on).has_value());
  EXPECT_EQ(app->models().AnalyzeImage("aGVsbG8=").error().Text(), "image analysis is disabled");
  EXPECT_EQ(app->models().GetRecommendedModels().at("translation"), "translategemma:4b");
}

TEST_F(ModelCommandsTest, CommandsAreBound) {
  Start();
  shell::Registry registry;
  app->Bind(registry);
  std::map<std::string, std::size_t> arity;
  for (const auto& [name, n] : registry.List()) arity[name] = n;
  const std::map<std::string, std::size_t> expected = {{"ListModels", 0},
                                                       {"ListModelsForTask", 3},
                                                       {"GetModelCapabilities", 0},
                                                       {"GetModelDetails", 1},
                                                       {"CheckOllamaConnection", 0},
                                                       {"CheckOllamaConnectionWithParams", 2},
                                                       {"CheckImageAPIConnection", 2},
                                                       {"PullModel", 1},
                                                       {"PreloadModel", 1},
                                                       {"OptimizePrompt", 2},
                                                       {"TranslatePrompt", 2},
                                                       {"AnalyzeImage", 1},
                                                       {"GetRecommendedModels", 0},
                                                       {"GetDummyOllamaStatus", 0}};
  // Looks only for the commands listed here; others may be bound as well. Presence is asserted
  // first because arity[name] would insert a 0 for a missing name, which matches a command without
  // arguments.
  for (const auto& [name, n] : expected) {
    ASSERT_TRUE(arity.contains(name)) << name;
    EXPECT_EQ(arity[name], n) << name;
  }
  // Called through the registry, a failed result becomes an object with the same text under
  // "error".
  auto answer = registry.Call("ListModelsForTask", json::array({"nope", "", ""}));
  EXPECT_EQ(answer.body, json::parse(R"({"error":"unknown task \"nope\""})"));
}

}  // namespace
}  // namespace brishka::app
