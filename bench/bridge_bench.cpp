// Bridge figures, measured against the real binary in headless mode:
//   - start-up: from exec to the first answered command (GetVersion, which is answered
//     while the application starts; goal 50 ms), and to the first answer of a command
//     that waits for the application's start (Greet);
//   - command round trip over one keep-alive connection: p50 / p99 of 10,000 GetVersion
//     calls, answered on the I/O thread (goal: p50 0.07 ms), and p50 of 10,000 Greet
//     calls, which cross to a worker and back;
//   - events per second through the SSE stream: the real bridge in this process, one
//     reader over HTTP counting what arrives while a thread emits;
//   - under load, against the binary: GetVersion while 100 clients trickle request
//     heads and while 200 event streams are open; what 1,000 open event streams add
//     to its resident size (goal under 50 MB); how much its peak grows while it
//     refuses a 100 MiB chunked body (goal under 80 MB).
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "support/raw_client.h"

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
  // BRISHKA_BIN measures another build of the program (an older one, to compare).
  const char* chosen = std::getenv("BRISHKA_BIN");
  std::string bin = chosen && *chosen ? chosen : BRISHKA_BINARY;
  char headless[] = "--headless";
  char* argv[] = {bin.data(), headless, nullptr};
  if (posix_spawn(&s.pid, bin.c_str(), &fa, nullptr, argv, env.data()) != 0) std::abort();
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

using brishka::testing::RawClient;

std::string Head(int port, const std::string& request_line, const std::string& fields = "") {
  return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + kToken +
         "\r\n" + fields + "\r\n";
}

// Opens `n` event streams, at most 30 from each client address, and waits for each to
// be greeted.
std::vector<std::unique_ptr<RawClient>> OpenStreams(int port, int n) {
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < n; ++i) {
    streams.push_back(std::make_unique<RawClient>(port, "127.0.1." + std::to_string(1 + i / 30)));
    streams.back()->Send(Head(port, "GET /api/events HTTP/1.1"));
  }
  for (auto& s : streams)
    if (s->Read(": connected").find(": connected") == std::string::npos) {
      std::fprintf(stderr, "an event stream was not opened: %s\n", s->received().substr(0, 80).c_str());
      std::exit(1);
    }
  return streams;
}

// GetVersion 50 times over one keep-alive connection: median and slowest, in ms.
std::pair<double, double> GetVersionTimes(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(30, 0);
  std::vector<double> ms;
  for (int i = 0; i < 50; ++i) {
    auto t0 = Clock::now();
    auto res = c.Post("/api/call/GetVersion", Auth(), "[]", "application/json");
    if (!res || res->status != 200) std::abort();
    ms.push_back(Ms(Clock::now() - t0));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// Round trips of `command` over one keep-alive connection, sorted, in ms.
std::vector<double> RoundTrips(httplib::Client& c, const std::string& command, const std::string& args) {
  std::vector<double> rtt;
  rtt.reserve(10000);
  for (int i = 0; i < 10500; ++i) {
    auto t0 = Clock::now();
    auto res = c.Post("/api/call/" + command, Auth(), args, "application/json");
    auto t1 = Clock::now();
    if (!res || res->status != 200) std::abort();
    if (i >= 500) rtt.push_back(Ms(t1 - t0));  // the first calls warm up
  }
  std::sort(rtt.begin(), rtt.end());
  return rtt;
}

}  // namespace

int main() {
  // Start-up: best of five, since the first run also warms the page cache.
  double best_start = 1e9, best_ready = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    Server s = Start();
    httplib::Client c("127.0.0.1", s.port);
    auto res = c.Post("/api/call/GetVersion", Auth(), "[]", "application/json");
    auto t1 = Clock::now();
    auto ready = c.Post("/api/call/Greet", Auth(), R"(["bench"])", "application/json");
    auto t2 = Clock::now();
    if (!res || res->status != 200 || !ready || ready->status != 200) std::abort();
    best_start = std::min(best_start, Ms(t1 - t0));
    best_ready = std::min(best_ready, Ms(t2 - t0));
    Stop(s);
  }
  std::printf("startup_to_first_answer_ms      %8.2f   (goal 50)\n",
              best_start);
  std::printf("startup_to_backend_ready_ms     %8.2f   (the first command that waits for the start)\n", best_ready);
  std::fflush(stdout);

  Server s = Start();
  httplib::Client c("127.0.0.1", s.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  auto rtt = RoundTrips(c, "GetVersion", "[]");
  std::printf("roundtrip_p50_ms                %8.3f   (goal 0.07; answered on the I/O thread)\n", rtt[rtt.size() / 2]);
  std::printf("roundtrip_p99_ms                %8.3f\n", rtt[rtt.size() * 99 / 100]);
  auto worker_rtt = RoundTrips(c, "Greet", R"(["bench"])");
  std::printf("roundtrip_worker_p50_ms         %8.3f   (a command on a worker)\n", worker_rtt[worker_rtt.size() / 2]);
  std::fflush(stdout);

  {
    std::vector<std::unique_ptr<RawClient>> tricklers;
    for (int i = 0; i < 100; ++i) tricklers.push_back(std::make_unique<RawClient>(s.port));
    std::atomic<bool> stop = false;
    std::jthread trickle([&] {
      const std::string head = Head(s.port, "GET /api/events HTTP/1.1");
      for (std::size_t at = 0; at < head.size() && !stop; ++at) {
        for (auto& t : tricklers) t->Send(head.substr(at, 1));
        for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto [median, slowest] = GetVersionTimes(s.port);
    stop = true;
    std::printf("getversion_with_100_trickling_heads_ms  median %.3f, slowest %.3f   (goal: answered, under 100)\n",
                median, slowest);
  }
  {
    auto streams = OpenStreams(s.port, 200);
    auto [median, slowest] = GetVersionTimes(s.port);
    std::printf("getversion_with_200_event_streams_ms    median %.3f, slowest %.3f   (goal: answered, under 100)\n",
                median, slowest);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the closed streams are let go
  {
    long before = brishka::testing::MemoryKb("VmRSS", s.pid);
    auto streams = OpenStreams(s.port, 1000);
    long after = brishka::testing::MemoryKb("VmRSS", s.pid);
    std::printf("rss_for_1000_event_streams_mb   %8.1f   (goal under 50)\n", (after - before) / 1000.0);
  }
  std::fflush(stdout);
  Stop(s);

  {
    // A fresh process, so that the peak is this body's.
    Server fresh = Start();
    brishka::testing::ResetPeakMemory(fresh.pid);
    long before = brishka::testing::MemoryKb("VmHWM", fresh.pid);
    RawClient client(fresh.port);
    std::jthread sender([&] {
      client.Send(Head(fresh.port, "POST /api/call/GetVersion HTTP/1.1",
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"));
      std::string piece = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
      for (int i = 0; i < 100 && client.Send(piece); ++i) {
      }
    });
    std::string answer = client.Read("\r\n\r\n", std::chrono::seconds(60));
    sender.join();
    long after = brishka::testing::MemoryKb("VmHWM", fresh.pid);
    std::printf("peak_growth_100mib_chunked_mb   %8.1f   (goal under 80; answer \"%s\")\n", (after - before) / 1000.0,
                answer.substr(0, answer.find('\r')).c_str());
    Stop(fresh);
  }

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
