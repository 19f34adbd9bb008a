// Bridge figures, measured against the real binary in headless mode:
//   - start-up: from exec to the first answered command (budget 150 ms);
//   - command round trip over one keep-alive connection: p50 / p99 of 10,000 GetVersion
//     calls (budget: p50 under 0.3 ms);
//   - events per second through the SSE stream: the real bridge in this process, one
//     reader over HTTP counting what arrives while a thread emits.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kToken = "bench-token";

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path home;
};

// Starts the binary with a fresh HOME and waits for its URL line.
Server Start() {
  Server s;
  char tmpl[] = "/tmp/brishka-bench-XXXXXX";
  s.home = mkdtemp(tmpl);
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string home = "HOME=" + s.home.string();
  std::vector<std::string> env_strings = {home, std::string("BRISHKA_TOKEN=") + kToken,
                                          "BRISHKA_SECRET_STORE=file", "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  char bin[] = BRISHKA_BINARY;
  char headless[] = "--headless";
  char* argv[] = {bin, headless, nullptr};
  if (posix_spawn(&s.pid, bin, &fa, nullptr, argv, env.data()) != 0) std::abort();
  close(out[1]);
  // Start-up may print diagnostic lines (a new database) before the address line.
  std::string line;
  for (char c; line.find(" serving at ") == std::string::npos;) {
    line.clear();
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) break;
  }
  close(out[0]);
  auto at = line.find("127.0.0.1:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "no URL line from the binary: %s\n", line.c_str());
    std::exit(1);
  }
  s.port = std::stoi(line.substr(at + 10));
  return s;
}

void Stop(Server& s) {
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  std::filesystem::remove_all(s.home);
}

httplib::Headers Auth() { return {{"Authorization", std::string("Bearer ") + kToken}}; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  // Start-up: best of five, since the first run also warms the page cache.
  double best_start = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    Server s = Start();
    httplib::Client c("127.0.0.1", s.port);
    auto res = c.Post("/api/call/GetVersion", Auth(), "[]", "application/json");
    auto t1 = Clock::now();
    if (!res || res->status != 200) std::abort();
    best_start = std::min(best_start, Ms(t1 - t0));
    Stop(s);
  }
  std::printf("startup_to_first_answer_ms      %8.2f   (budget 150)\n", best_start);
  std::fflush(stdout);

  Server s = Start();
  httplib::Client c("127.0.0.1", s.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  std::vector<double> rtt;
  rtt.reserve(10000);
  for (int i = 0; i < 10500; ++i) {
    auto t0 = Clock::now();
    auto res = c.Post("/api/call/GetVersion", Auth(), "[]", "application/json");
    auto t1 = Clock::now();
    if (!res || res->status != 200) std::abort();
    if (i >= 500) rtt.push_back(Ms(t1 - t0));  // the first calls warm up
  }
  std::sort(rtt.begin(), rtt.end());
  std::printf("roundtrip_p50_ms                %8.3f   (budget 0.3)\n", rtt[rtt.size() / 2]);
  std::printf("roundtrip_p99_ms                %8.3f\n", rtt[rtt.size() * 99 / 100]);

  Stop(s);

  // Events.
  constexpr int kEvents = 100000;
  brishka::shell::Registry registry;
  brishka::shell::EventBus bus;
  brishka::shell::Bridge bridge({"127.0.0.1", 0, kToken, "", 1 << 20}, registry, bus);
  int port = *bridge.Bind();
  bridge.Start();
  std::atomic<int> seen = 0;
  httplib::Client reader("127.0.0.1", port);
  std::jthread read_thread([&] {
    std::string carry;
    reader.Get("/api/events", Auth(), [&](const char* data, size_t n) {
      carry.append(data, n);
      std::size_t pos;
      while ((pos = carry.find("\n\n")) != std::string::npos) {
        if (carry.compare(0, 6, "event:") == 0) ++seen;
        carry.erase(0, pos + 2);
      }
      return seen < kEvents;
    });
  });
  while (bus.SubscriberCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto t0 = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    // Emit as fast as the reader drains, without overflowing its queue.
    while (i - seen.load() > 1000) std::this_thread::yield();
    bus.Emit("queue_update", {{"id", std::to_string(i)}, {"status", "running"}, {"progress", i % 100}});
  }
  read_thread.join();
  auto t1 = Clock::now();
  std::printf("sse_events_per_second           %8.0f   (%d events of ~50 bytes)\n",
              seen / (Ms(t1 - t0) / 1000.0), seen.load());
  bridge.Stop();
  return 0;
}
