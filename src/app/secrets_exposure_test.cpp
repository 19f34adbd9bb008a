// The model servers' API keys stay where they belong: in the secret store and in the
// Authorization header of requests to their own server. Not in a command's answer, an
// event, or a log line, even when a server fails, refuses the key, or repeats it back.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "app/app.h"
#include "fake_image_api.h"
#include "fake_ollama.h"
#include "shell/registry.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

using fakes::Fault;
using fakes::FaultKind;
using nlohmann::json;

constexpr const char* kOllamaKey = "sk-ollama-0c1d2e3f4a5b6c7d";
constexpr const char* kImageKey = "sk-image-9a8b7c6d5e4f3a2b";

class SecretsExposureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);

    ollama_.SetRequiredKey(kOllamaKey);
    images_.SetRequiredKey(kImageKey);
    json file = {{"ollama_url", ollama_.URL()},
                 {"image_api_url", images_.URL()},
                 {"enable_image_api", true},
                 {"showcase_seeded", true}};
    std::filesystem::create_directories(home_.path() / ".brishka");
    std::ofstream(home_.path() / ".brishka" / "config.json") << file.dump(2);
    app_.startup(runtime_, ctx_);
    app_.Bind(registry_);
  }
  void TearDown() override {
    app_.shutdown();
    ctx_.Cancel();
    spdlog::set_default_logger(previous_);
  }

  // The whole answer of a command as the bridge would send it.
  std::string Call(const std::string& name, json args = json::array()) {
    auto out = registry_.Call(name, args);
    return out.body.dump();
  }

  testing::TempHome home_;
  fakes::FakeOllama ollama_;
  fakes::FakeImageAPI images_;
  testing::RecordingRuntime runtime_;
  core::Context ctx_ = core::Context::WithCancel(core::Context::Background());
  App app_{"test"};
  shell::Registry registry_;
  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(SecretsExposureTest, KeysAppearInNoAnswerEventOrLogLine) {
  json settings = json::parse(Call("GetConfig"))["result"];
  settings["api_key"] = kOllamaKey;
  settings["image_api_key"] = kImageKey;
  ASSERT_EQ(Call("SaveConfig", {settings}), R"({"result":null})");

  std::vector<std::pair<std::string, std::string>> answers;
  auto call = [&](const std::string& name, json args = json::array()) {
    answers.emplace_back(name, Call(name, std::move(args)));
  };
  // The keys at work: the servers accept them.
  call("GetConfig");
  call("ListModels");
  call("CheckOllamaConnectionWithParams", {ollama_.URL(), config::kMask});
  call("CheckImageAPIConnection", {images_.URL(), config::kMask});
  call("PullModel", {"llava:7b"});
  EXPECT_EQ(ollama_.RequestsTo("/api/pull").size(), 1u) << "the stored key was not used";
  EXPECT_NE(answers[2].second.find("\"result\""), std::string::npos) << answers[2].second;

  // Servers that fail, and servers that repeat the key they were sent back to us.
  const std::string echo_ollama = std::string(R"({"error":"invalid key )") + kOllamaKey + R"("})";
  const std::string echo_image =
      std::string(R"({"error":{"message":"Incorrect API key provided: )") + kImageKey + R"(","type":"x"}})";
  for (const auto& path : {"/api/tags", "/api/pull", "/api/show", "/api/generate"})
    ollama_.AddFault(path, Fault{.kind = FaultKind::kStatus, .status = 401, .body = echo_ollama});
  images_.AddFault("/v1/models", Fault{.kind = FaultKind::kStatus, .status = 401, .body = echo_image});
  call("SaveConfig", {settings});  // a save clears the cached model list
  call("ListModels");
  call("CheckOllamaConnectionWithParams", {ollama_.URL(), config::kMask});
  call("CheckImageAPIConnection", {images_.URL(), config::kMask});
  call("PullModel", {"llava:7b"});
  call("GetModelDetails", {"llava:7b"});
  call("CheckOllamaConnection");

  for (const char* key : {kOllamaKey, kImageKey}) {
    for (const auto& [name, answer] : answers)
      EXPECT_EQ(answer.find(key), std::string::npos) << name << ": " << answer;
    for (const auto& [name, data] : runtime_.Events())
      EXPECT_EQ(data.dump().find(key), std::string::npos) << "event " << name << ": " << data.dump();
    spdlog::default_logger()->flush();
    EXPECT_EQ(log_.str().find(key), std::string::npos) << log_.str();
  }
  // Nor in the configuration file.
  std::ifstream file(home_.path() / ".brishka" / "config.json");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text.find(kOllamaKey), std::string::npos);
  EXPECT_EQ(text.find(kImageKey), std::string::npos);
}

}  // namespace
}  // namespace brishka::app
