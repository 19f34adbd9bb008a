/*
 * Runs the detection against fakes of several server kinds and compares the whole result as JSON,
 * so the kind, the prefixed model names and the detail are checked together. One test covers
 * servers that can be classified, including those that answer none of the probes. The other covers
 * the cases where detection has to fail: a refused key, nobody listening and a blank address.
 */
#include "imageapi/detect.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fake_image_api.h"
#include "fake_ollama.h"
#include "fake_sdcpp.h"
#include "fake_webui.h"

namespace brishka::imageapi {
namespace {

using nlohmann::json;

TEST(DetectImageServer, TellsEachKindApart) {
  struct Case {
    const char* name;
    // A factory rather than a server, so that only the current row's fake is running and fakes of
    // different types fit in one table.
    std::function<std::unique_ptr<fakes::FakeServer>()> start;
    // Some rows end in an API root, as in "/sdapi/v1/", which must be stripped before the probe
    // paths are added.
    std::string path;  // typed after the address
    json found;
  };
  const Case cases[] = {
      {"stable-diffusion.cpp",
       [] { return std::make_unique<fakes::FakeSdCpp>(); },
       "",
       {{"kind", "sdcpp"},
        {"models", json::array({"openai/sd_xl_turbo_1.0_fp16.safetensors"})},
        {"detail", "sd_xl_turbo_1.0_fp16.safetensors"}}},
      {"WebUI-style",
       [] { return std::make_unique<fakes::FakeWebUI>(); },
       "/sdapi/v1/",
       {{"kind", "webui"},
        {"models", json::array({"openai/v1-5-pruned-emaonly [6ce0161689]",
                                "openai/sd_xl_base_1.0 [31e35c80fc]",
                                "openai/juggernautXL_v9 [c9e3e68f89]"})},
        {"detail", "v1-5-pruned-emaonly [6ce0161689]"}}},
      {"OpenAI-compatible",
       [] { return std::make_unique<fakes::FakeImageAPI>(); },
       "/v1",
       {{"kind", "openai"},
        {"models", json::array({"openai/flux-schnell", "openai/sdxl-turbo"})},
        {"detail", ""}}},
      {"OpenAI-compatible without models",
       [] {
         auto server = std::make_unique<fakes::FakeImageAPI>();
         // With no models to list, the result must still be "openai" with an empty array, not an
         // error.
         server->SetModels(std::nullopt);
         return server;
       },
       "",
       {{"kind", "openai"}, {"models", json::array()}, {"detail", ""}}},
      {"WebUI without its API: answers no probe",
       [] {
         auto server = std::make_unique<fakes::FakeWebUI>();
         server->SetApiEnabled(false);
         return server;
       },
       "",
       {{"kind", "openai"}, {"models", json::array()}, {"detail", ""}}},
      {"a server of another kind: answers no probe",
       [] { return std::make_unique<fakes::FakeOllama>(); },
       "",
       {{"kind", "openai"}, {"models", json::array()}, {"detail", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = c.start();
    // With a key required, a probe sent without it would be refused and fail the detection. The
    // loop over the recorded requests then confirms the header on each of them.
    server->SetRequiredKey("k");
    auto found = DetectImageServer(core::Context::Background(), server->URL() + c.path, "k");
    ASSERT_TRUE(found.has_value()) << found.error().Text();
    EXPECT_EQ(json(*found), c.found);
    for (const auto& r : server->Requests()) EXPECT_EQ(r.Header("Authorization"), "Bearer k");
  }
}

TEST(DetectImageServer, FailsOnlyWhenNoKindCanBeTold) {
  fakes::FakeSdCpp server;
  server.SetRequiredKey("right");
  auto refused = DetectImageServer(core::Context::Background(), server.URL(), "wrong");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Text().starts_with(
      "[ERR_OLLAMA_RESPONSE] image server refused the API key: status: 401"))
      << refused.error().Text();
  // The server's answer is quoted in the error, so this makes sure that the key the caller typed
  // is not.
  EXPECT_EQ(refused.error().Text().find("wrong"), std::string::npos);

  // Nothing is expected to listen on this loopback port, so the first probe already fails to
  // connect and no kind is guessed.
  auto nobody = DetectImageServer(core::Context::Background(), "http://127.0.0.1:9", "");
  ASSERT_FALSE(nobody.has_value());
  EXPECT_TRUE(
      nobody.error().Text().starts_with("[ERR_OLLAMA_CONNECT] failed to connect to image server"))
      << nobody.error().Text();

  // White space alone trims to an empty base, which is reported before any probe is sent.
  auto empty = DetectImageServer(core::Context::Background(), "  ", "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "[ERR_VALIDATION] image API URL is not configured");
}

}  // namespace
}  // namespace brishka::imageapi
