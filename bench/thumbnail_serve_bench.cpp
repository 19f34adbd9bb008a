// Thumbnails through the bridge, as the page asks for them: the real bridge in this
// process with the thumbnail route over a temporary image folder holding one photo-like
// 1024 x 1024 PNG.
//   - cold: the first request, which renders, encodes and caches the 200 x 200 thumbnail;
//   - cached: requests per second over keep-alive connections from two client threads in
//     this process (goal 5,000 on 2 cores), and the same from wrk when it is installed.
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/image_folder.h"
#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "server/file_loader.h"
#include "server/thumbnail_handler.h"
#include "shell/bridge.h"
#include "shell/event_bus.h"
#include "shell/registry.h"
#include "support/temp_home.h"

namespace {

using namespace brishka;
using Clock = std::chrono::steady_clock;
constexpr const char* kToken = "bench-token";
constexpr const char* kUrl = "/thumbnail/1024x1024/photo.png?w=200&h=200";
constexpr double kGoal = 5000;
constexpr double kWrkGoal = 25000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system time of this process (its threads, not its children).
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Keep-alive GETs of the cached thumbnail from `threads` clients for `duration`.
double RequestsPerSecond(int port, int threads, std::chrono::seconds duration) {
  std::atomic<long> done = 0, failed = 0;
  std::atomic<bool> stop = false;
  std::vector<std::jthread> clients;
  auto t0 = Clock::now();
  for (int i = 0; i < threads; ++i)
    clients.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
      while (!stop) {
        auto res = c.Get(kUrl, auth);
        if (res && res->status == 200 && !res->body.empty()) ++done;
        else ++failed;
      }
    });
  std::this_thread::sleep_for(duration);
  stop = true;
  clients.clear();
  auto elapsed = Seconds(Clock::now() - t0);
  if (failed > 0) std::fprintf(stderr, "%ld requests failed\n", failed.load());
  return static_cast<double>(done) / elapsed;
}

}  // namespace

int main() {
  brishka::testing::TempHome home;
  const auto dir = home.path() / "images";
  auto folder = std::make_shared<config::ImageFolder>(dir.string());
  imaging::testing::WriteAll(dir / "1024x1024/photo.png",
                             *imaging::EncodePNG(imaging::testing::SyntheticPhoto(1024, 1024, 3, 5)));

  server::FileLoader loader(folder);
  server::ThumbnailHandler thumbs(folder, [&](const shell::HttpRequest& q, shell::HttpResponse& r) { loader.ServeHTTP(q, r); });
  shell::RouteHandler route = thumbs.NewMiddleware();
  shell::Registry registry;
  shell::EventBus events;
  shell::BridgeOptions options;
  options.token = kToken;
  shell::Bridge bridge(options, registry, events);
  bridge.AddRoute({"/thumbnail/", route, thumbs.NewQuickHandler()});
  bridge.AddRoute("/images/", route);
  auto port = bridge.Bind();
  if (!port) {
    std::fprintf(stderr, "bridge: %s\n", port.error().Text().c_str());
    return 1;
  }
  bridge.Start();

  // Cold: each box size is a thumbnail of its own, rendered and cached on first request.
  httplib::Client c("127.0.0.1", *port);
  httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
  std::vector<double> cold;
  std::size_t bytes = 0;
  for (int w = 200; w < 211; ++w) {
    auto t0 = Clock::now();
    auto res = c.Get("/thumbnail/1024x1024/photo.png?w=" + std::to_string(w) + "&h=200", auth);
    cold.push_back(Seconds(Clock::now() - t0) * 1000);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "a first thumbnail request failed\n");
      return 1;
    }
    bytes = res->body.size();
  }
  std::sort(cold.begin(), cold.end());
  std::printf("cold_thumbnail_over_http_ms          %8.1f   (median of %zu; 1024 x 1024 PNG -> ~200 x 200 PNG of %zu bytes, cached)\n",
              cold[cold.size() / 2], cold.size(), bytes);
  std::fflush(stdout);

  RequestsPerSecond(*port, 2, std::chrono::seconds(1));  // warm-up
  double rps = RequestsPerSecond(*port, 2, std::chrono::seconds(5));
  std::printf("cached_thumbnail_requests_per_second %8.0f   (goal %.0f; 2 keep-alive client threads in process) %s\n",
              rps, kGoal, rps >= kGoal ? "MET" : "BELOW GOAL");
  std::fflush(stdout);

  // wrk, when installed (scripts/setup.sh does), runs outside this process.
  if (imaging::testing::RunCommand("command -v wrk").status == 0) {
    const double cpu_before = ProcessCpuSeconds();
    auto r = imaging::testing::RunCommand(
        "wrk -t2 -c8 -d5s -H 'Authorization: Bearer " + std::string(kToken) + "' 'http://127.0.0.1:" +
        std::to_string(*port) + kUrl + "'");
    const double cpu = ProcessCpuSeconds() - cpu_before;
    auto at = r.out.find("Requests/sec:");
    auto total_at = r.out.find(" requests in ");
    if (at != std::string::npos && total_at != std::string::npos) {
      double wrk_rps = std::stod(r.out.substr(at + 13));
      double total = std::stod(r.out.substr(r.out.rfind('\n', total_at) + 1));
      std::printf("cached_thumbnail_requests_per_second %8.0f   (goal %.0f; wrk -t2 -c8, keep-alive) %s\n", wrk_rps,
                  kWrkGoal, wrk_rps >= kWrkGoal ? "MET" : "BELOW GOAL");
      // The server's own CPU time per answer: what a loaded machine changes least.
      std::printf("cached_thumbnail_server_cpu_us      %8.1f   (per answer to wrk, user + system)\n",
                  cpu * 1e6 / total);
    } else {
      std::fprintf(stderr, "wrk gave no figure: %s\n", r.out.c_str());
    }
  }
  bridge.Stop();
  return 0;
}
