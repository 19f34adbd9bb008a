// What model servers answer, read by our clients: NDJSON pull progress split into lines
// as it arrives, image answers that may be one JSON object or NDJSON progress ending in
// one, model lists and error envelopes. The answers come from a real HTTP server on
// 127.0.0.1 in this process, so the bytes pass through the same reading code as in use.
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

#include "config/config.h"
#include "core/context.h"
#include "fuzz_check.h"
#include "imageapi/client.h"
#include "ollama/client.h"

using namespace brishka;
using namespace std::chrono_literals;

namespace {

struct Server {
  Server() {
    server.Post(".*", [this](const httplib::Request&, httplib::Response& res) { Answer(res); });
    server.Get(".*", [this](const httplib::Request&, httplib::Response& res) { Answer(res); });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  void Answer(httplib::Response& res) {
    std::lock_guard lock(mu);
    res.status = status;
    if (chunked) {
      // Delivered in pieces of the given size, so that lines are split across reads.
      auto body = std::make_shared<std::string>(this->body);
      std::size_t piece = this->piece;
      res.set_chunked_content_provider(type, [body, piece](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        std::size_t n = std::min(piece, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    } else {
      res.set_content(body, type);
    }
  }
  void Set(int s, std::string b, bool c, std::size_t p, std::string t) {
    std::lock_guard lock(mu);
    status = s, body = std::move(b), chunked = c, piece = p, type = std::move(t);
  }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  int status = 200;
  std::string body;
  bool chunked = false;
  std::size_t piece = 1;
  std::string type;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server* server = [] {
    spdlog::set_level(spdlog::level::off);  // each failed answer is logged in use
    return new Server;
  }();
  static const std::string url = "http://127.0.0.1:" + std::to_string(server->port);

  FuzzedDataProvider in(data, size);
  static constexpr int kStatuses[] = {200, 400, 404, 500};
  const int status = in.PickValueInArray(kStatuses);
  const bool chunked = in.ConsumeBool();
  const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const bool ndjson = in.ConsumeBool();
  const int which = in.ConsumeIntegralInRange(0, 4);
  server->Set(status, in.ConsumeRemainingBytesAsString(), chunked, piece,
              ndjson ? "application/x-ndjson" : "application/json; charset=utf-8");

  const auto ctx = core::Context::Background();
  config::Config cfg;
  cfg.OllamaURL = url;
  cfg.GenerationTimeout = 10;
  ollama::Client ollama(std::make_shared<config::Shared>(cfg), ctx,
                        ollama::Limits{.generation = 10s, .show = 10s, .tags = 10s, .pull = 10s});
  auto images = imageapi::NewClient(ctx, url, "key", 10s);
  switch (which) {
    case 0: {
      int lines = 0;
      auto pulled = ollama.PullModel(ctx, "m", [&](const ollama::PullProgressEvent& e) {
        ++lines;
        FUZZ_CHECK(e.Percent >= 0 && e.Percent <= 100);
      });
      (void)pulled;
      break;
    }
    case 1:
      (void)ollama.GenerateImage("p", "x/z-image-turbo", 64, 64, 4, 7);
      break;
    case 2:
      (void)ollama.ListModelsDetailed();
      (void)ollama.GetModelInfo("m");
      break;
    case 3:
      (void)images->GenerateImage("p", "openai/m", 64, 64, 4, 7);
      break;
    default:
      (void)images->ListModels();
      break;
  }
  return 0;
}
