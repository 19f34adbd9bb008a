// The fakes must look like the real servers; these check the parts tests elsewhere rely
// on without asserting them: real PNGs, the control routes, the upscale job life cycle.
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <thread>

#include "fake_image_api.h"
#include "fake_ollama.h"
#include "fake_png.h"
#include "fake_upscale.h"
#include "httpclient/http_client.h"

namespace brishka::fakes {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Decodes our own PNG output back to RGB (one IDAT, filter 0), checking every CRC.
std::vector<std::uint8_t> DecodeRgb(const std::string& png, int& w, int& h) {
  std::tie(w, h) = PngSize(png);
  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t len = (std::uint8_t(png[at]) << 24) | (std::uint8_t(png[at + 1]) << 16) |
                        (std::uint8_t(png[at + 2]) << 8) | std::uint8_t(png[at + 3]);
    std::string type = png.substr(at + 4, 4);
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    std::uint32_t stored =
        (std::uint8_t(png[at + 8 + len]) << 24) | (std::uint8_t(png[at + 9 + len]) << 16) |
        (std::uint8_t(png[at + 10 + len]) << 8) | std::uint8_t(png[at + 11 + len]);
    EXPECT_EQ(crc, stored) << type;
    if (type == "IDAT") idat += png.substr(at + 8, len);
    at += 12 + len;
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(w * 3 + 1) * h);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    rgb.insert(rgb.end(), raw.begin() + y * (w * 3 + 1) + 1, raw.begin() + (y + 1) * (w * 3 + 1));
  return rgb;
}

TEST(FakePng, PhotoLikePicturesOfTheRequestedSize) {
  int w = 0, h = 0;
  auto a = DecodeRgb(PhotoLikePng(120, 80, "a lake at dawn", 1), w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  ASSERT_EQ(a.size(), 120u * 80 * 3);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < a.size(); i += 3)
    colours.insert(a[i] << 16 | a[i + 1] << 8 | a[i + 2]);
  EXPECT_GT(colours.size(), 1000u);  // gradients and grain, not a flat colour
  EXPECT_EQ(PhotoLikePng(120, 80, "a lake at dawn", 1), PhotoLikePng(120, 80, "a lake at dawn", 1));
  EXPECT_NE(PhotoLikePng(120, 80, "a lake at dawn", 1), PhotoLikePng(120, 80, "a lake at dawn", 2));
  EXPECT_NE(PhotoLikePng(120, 80, "a lake at dawn", 1), PhotoLikePng(120, 80, "a forest", 1));
}

TEST(FakeControl, ScriptsTheServersOverHttp) {
  FakeOllama ollama;
  auto call = [&](const std::string& method, const std::string& path,
                  std::optional<std::string> body = {}) {
    httpclient::Request r;
    r.method = method;
    r.url = ollama.URL() + path;
    r.body = std::move(body);
    auto out = httpclient::Do(r, core::Context::Background());
    EXPECT_TRUE(out.has_value());
    return out ? *out : httpclient::Response{};
  };
  EXPECT_EQ(call("POST", "/__fake/config", R"({"generation":"0.32.6","required_key":""})").status,
            200);
  EXPECT_EQ(call("GET", "/api/version").body, R"({"version":"0.32.6"})");
  EXPECT_EQ(call("POST", "/__fake/fault",
                 R"({"path":"/api/tags","kind":"status","status":503,"body":"busy","times":1})")
                .status,
            200);
  EXPECT_EQ(call("GET", "/api/tags").status, 503);
  EXPECT_EQ(call("GET", "/api/tags").status, 200);
  EXPECT_EQ(call("POST", "/__fake/fault", R"({"path":"/x","kind":"nonsense"})").status, 400);
  auto requests = json::parse(call("GET", "/__fake/requests").body);
  ASSERT_EQ(requests.size(), 3u);  // control requests are not recorded
  EXPECT_EQ(requests[0]["path"], "/api/version");
  EXPECT_EQ(call("POST", "/__fake/reset", "{}").status, 200);
  EXPECT_TRUE(ollama.Requests().empty());
  EXPECT_EQ(call("GET", "/nope").body, "404 page not found");
  EXPECT_EQ(call("GET", "/").body, "Ollama is running");
}

TEST(FakeUpscaleJobs, AcceptRunAndDeliver) {
  FakeUpscale upscale;
  // Each state lasts long enough for a poll on a busy machine to see it.
  upscale.SetStepDelay(150ms);
  upscale.SetDeleteAfterDownload(true);
  auto submit = [&](std::string scale) {
    httpclient::Request r;
    r.method = "POST";
    r.url = upscale.URL() + "/api/v1/upscale";
    r.form = {{"image", PhotoLikePng(20, 10, "in", 1), "in.png", "image/png"},
              {"scale", scale, "", ""},
              {"model_name", "realesrgan-x4plus", "", ""}};
    auto out = httpclient::Do(r, core::Context::Background());
    EXPECT_EQ(out->status, 202);
    return json::parse(out->body)["job_id"].get<std::string>();
  };
  auto get = [&](const std::string& path) {
    httpclient::Request r;
    r.url = upscale.URL() + path;
    return *httpclient::Do(r, core::Context::Background());
  };
  const std::string good = submit("3"), bad = submit("9");
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    auto status = json::parse(get("/api/v1/status/" + good).body);
    seen.insert(status["status"].get<std::string>());
    if (status["status"] == "completed") {
      EXPECT_EQ(status["download_url"], "/api/v1/download/" + good);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen.contains("processing"));
  EXPECT_TRUE(seen.contains("completed"));
  auto file = get("/api/v1/download/" + good);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(PngSize(file.body), std::make_pair(60, 30));
  EXPECT_EQ(get("/api/v1/download/" + good).status, 404);  // gone after the first download
  auto failed = json::parse(get("/api/v1/status/" + bad).body);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(get("/api/v1/status/unknown").status, 404);
  EXPECT_EQ(json::parse(get("/api/v1/health").body)["status"], "ok");

  httpclient::Request empty;
  empty.method = "POST";
  empty.url = upscale.URL() + "/api/v1/upscale";
  empty.form = {{"scale", "4", "", ""}};
  auto refused = httpclient::Do(empty, core::Context::Background());
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body),
            json::parse(R"({"success":false,"error":"no image provided"})"));
}

}  // namespace
}  // namespace brishka::fakes
