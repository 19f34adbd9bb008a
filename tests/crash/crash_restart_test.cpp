// The real program, killed at random moments: a burst of generations goes in through
// the bridge, the process dies by SIGKILL while images, database rows, the settings
// and the saved queue are being written, and starts again, several times over. The
// library must come out whole: the database passes its integrity check, every image
// row has a complete file, no unfinished or temporary file is left where the library
// looks, and the settings and the saved queue still parse.
//
// BRISHKA_CRASH_CYCLES (default 4) kills and BRISHKA_CRASH_JOBS (default 24) queued
// generations per cycle; BRISHKA_CRASH_SEED repeats a run (the seed is printed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "fake_ollama.h"
#include "httpclient/http_client.h"
#include "imaging/codec.h"
#include "support/temp_home.h"

extern char** environ;

namespace brishka {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kToken = "crash0test0token0crash0test0token";

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// One headless copy of the program, with its standard error in `log`.
class Program {
 public:
  Program(const fs::path& log) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    setenv("BRISHKA_TOKEN", kToken, 1);
    const char* argv[] = {BRISHKA_BINARY, "--headless", "--listen", "127.0.0.1:0", nullptr};
    if (posix_spawn(&pid_, BRISHKA_BINARY, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    Kill();
    if (out_ >= 0) close(out_);
  }

  // Waits for the "serving at" line; false when the program ended or never served.
  bool WaitServing() {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
      auto at = text.find("serving at http://127.0.0.1:");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) continue;
      base_ = text.substr(at + 11, text.find('/', at + 28) - at - 11);
      return true;
    }
    return false;
  }

  // Calls a bridge command; the "result" of the answer, or nullopt when the call failed.
  std::optional<json> Call(const std::string& command, const json& args) const {
    httpclient::Request r;
    r.method = "POST";
    r.url = base_ + "/api/call/" + command;
    r.headers = {{"Authorization", std::string("Bearer ") + kToken},
                 {"Content-Type", "application/json"}};
    r.body = args.dump();
    r.timeout = 10s;
    auto answer = httpclient::Do(r, core::Context::Background());
    if (!answer || answer->status != 200 || answer->body_error) return std::nullopt;
    auto parsed = json::parse(answer->body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("result")) return std::nullopt;
    return parsed["result"];
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap();
  }
  // SIGTERM, as a user closing the program; its exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    return Reap();
  }

 private:
  int Reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string base_;
};

// Regular files below `dir`, symbolic links not followed.
std::vector<fs::path> FilesBelow(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->symlink_status(ec).type() == fs::file_type::regular) files.push_back(it->path());
  return files;
}

bool Decodes(const fs::path& file) {
  auto data = core::ReadFile(file);
  return data && imaging::DecodeImage({reinterpret_cast<const std::uint8_t*>(data->data()), data->size()});
}

struct Database {
  explicit Database(const fs::path& path) { sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr); }
  ~Database() { sqlite3_close(db); }
  std::vector<std::string> Column(const char* sql) const {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return {"error: " + std::string(sqlite3_errmsg(db))};
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* db = nullptr;
};

json Generation(int i) {
  std::string prompt = fmt::format("crash test {}", i);
  return json::array({{{"user_prompt", prompt},
                       {"generation_prompt", prompt},
                       {"model", "x/z-image-turbo:latest"},
                       {"width", 192},
                       {"height", 128}}});
}

TEST(CrashRestartTest, KilledMidWriteTheLibraryStaysWhole) {
  const int cycles = EnvInt("BRISHKA_CRASH_CYCLES", 4);
  const int jobs = EnvInt("BRISHKA_CRASH_JOBS", 24);
  const unsigned seed = static_cast<unsigned>(EnvInt("BRISHKA_CRASH_SEED", static_cast<int>(std::random_device{}())));
  std::printf("seed %u: %d cycles of %d generations\n", seed, cycles, jobs);
  std::mt19937 random(seed);

  testing::TempHome home;
  fakes::FakeOllama ollama;
  const fs::path data = home.path() / ".brishka", images = home.path() / ".brkimg";
  fs::create_directories(data);
  std::ofstream(data / "config.json") << json{{"ollama_url", ollama.URL()}}.dump();
  const fs::path log = home.path() / "stderr.log";

  int killed_mid_write = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    Program program(log);
    ASSERT_TRUE(program.WaitServing()) << "cycle " << cycle << " never served";
    const std::size_t before = FilesBelow(images).size();
    int queued = 0;
    for (int i = 0; i < jobs; ++i) queued += program.Call("QueueGenerateImage", Generation(cycle * jobs + i)) ? 1 : 0;
    ASSERT_EQ(queued, jobs);

    // The settings are saved over and over meanwhile, so the kill can land inside one.
    std::atomic<bool> stop{false};
    std::jthread settings([&] {
      while (!stop) {
        if (auto config = program.Call("GetConfig", json::array())) program.Call("SaveConfig", json::array({*config}));
        std::this_thread::sleep_for(5ms);
      }
    });
    // Kill once a random share of the burst is on disk, a few milliseconds either way;
    // every other cycle first keeps the rest of the queue for the next start.
    const std::size_t target = before + std::uniform_int_distribution<int>(1, std::max(1, jobs - 1))(random);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (FilesBelow(images).size() < target && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    if (cycle % 2 == 1) program.Call("CloseResponse", json::array({"crash-test", true}));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 5000)(random)));
    program.Kill();
    stop = true;
    settings.join();

    for (const auto& file : FilesBelow(home.path()))
      if (core::IsTemporaryFileName(file.filename().string())) ++killed_mid_write;
  }
  std::printf("%d temporary files were left by the kills\n", killed_mid_write);

  // One more start clears what the kills left and finishes the jobs kept for it; then
  // an ordinary end.
  {
    Program program(log);
    ASSERT_TRUE(program.WaitServing());
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto state = program.Call("GetQueueState", json::array());
      ASSERT_TRUE(state && state->is_array());
      bool outstanding = false;
      for (const auto& job : *state) {
        const std::string status = job.value("status", "");
        outstanding |= status == "pending" || status == "running" || status == "translating";
      }
      if (!outstanding) break;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the kept jobs never finished";
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(program.Stop(), 0) << core::ReadFile(log).value_or("");
  }

  {
    Database db(data / "brishka.db");
    EXPECT_EQ(db.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto rows = db.Column("SELECT filename FROM generated_images");
    EXPECT_GT(rows.size(), 0u) << "no image was ever recorded: the test proved nothing";
    for (const auto& name : rows) EXPECT_TRUE(Decodes(images / name)) << "row without a whole file: " << name;
    std::printf("%zu image rows\n", rows.size());
  }
  for (const auto& file : FilesBelow(home.path()))
    EXPECT_FALSE(core::IsTemporaryFileName(file.filename().string())) << "left behind: " << file;
  for (const auto& file : FilesBelow(images)) {
    if (file.lexically_relative(images).begin()->string() == "cache") continue;
    EXPECT_TRUE(Decodes(file)) << "incomplete image under its final name: " << file;
  }
  auto config = core::ReadFile(data / "config.json");
  ASSERT_TRUE(config);
  EXPECT_TRUE(core::Parse(*config)) << *config;
  const fs::path queue = home.path() / ".config" / "brishka" / "queue.json";
  if (fs::exists(queue)) {
    auto saved = core::Parse(core::ReadFile(queue).value_or(""));
    EXPECT_TRUE(saved && saved->is_array()) << queue;
  }
}

}  // namespace
}  // namespace brishka
