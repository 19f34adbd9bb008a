#include "shell/shell.h"

#include <signal.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <variant>

#include "core/random.h"
#include "shell/bridge.h"
#include "shell/event_bus.h"
#include "shell/instance_lock.h"
#include "shell/window.h"

namespace brishka::shell {
namespace {

using namespace std::chrono_literals;

Result<std::pair<std::string, int>> ParseListen(const std::string& listen) {
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return Fail("--listen expects HOST:PORT, got \"" + listen + "\"");
  std::string host = listen.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  try {
    std::size_t used = 0;
    int port = std::stoi(listen.substr(colon + 1), &used);
    if (used != listen.size() - colon - 1 || port < 0 || port > 65535) throw std::out_of_range("");
    return std::pair{host, port};
  } catch (const std::exception&) {
    return Fail("--listen expects HOST:PORT, got \"" + listen + "\"");
  }
}

// SIGINT and SIGTERM ask to close; SIGUSR1 comes from a second start and asks to bring
// the window to the front.
sigset_t ShellSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

// Another copy holds the lock: bring its window forward, or say where it serves.
RunEnd DeferTo(const RunningCopy& other, bool want_window) {
  std::string where = other.address.empty() ? std::string("(still starting)") : "at " + other.address;
  if (want_window && other.window && other.pid > 0 && kill(other.pid, SIGUSR1) == 0) {
    std::printf("Brishka is already running %s (process %d); its window was brought to the front.\n",
                where.c_str(), static_cast<int>(other.pid));
    return RunEnd::kRaisedOtherWindow;
  }
  std::printf("Brishka is already running %s (process %d)%s; this start ends without serving.\n",
              where.c_str(), static_cast<int>(other.pid), other.window ? "" : " without a window");
  return RunEnd::kOtherCopyRunning;
}

// Headless: the process lives until a quit request or a signal finds no outstanding
// work; a second signal ends it regardless.
class HeadlessRuntime : public Runtime {
 public:
  HeadlessRuntime(EventBus& bus, std::function<bool()> before_close)
      : bus_(bus), before_close_(std::move(before_close)) {}

  void Emit(const std::string& name, const nlohmann::json& data) override { bus_.Emit(name, data); }

  void Quit() override {
    std::lock_guard lock(mu_);
    quit_requested_ = true;
    cv_.notify_all();
  }

  Result<std::string> SaveFileDialog(const DialogOptions&) override { return NoDialogs(); }
  Result<std::string> OpenFileDialog(const DialogOptions&) override { return NoDialogs(); }
  Result<std::string> DirectoryDialog(const DialogOptions&) override { return NoDialogs(); }

  // Blocks until the application may end. The shell's signals must be blocked in every
  // thread (they are, from before the first thread starts) so they arrive here.
  void Wait() {
    sigset_t set = ShellSignals();
    int signals = 0;
    for (;;) {
      timespec tick{0, 100'000'000};
      int sig = sigtimedwait(&set, nullptr, &tick);
      if (sig == SIGUSR1) continue;  // "raise your window": there is none to raise
      if (sig > 0) {
        if (++signals >= 2) {
          spdlog::warn("second signal: ending now");
          return;
        }
        if (!before_close_()) return;
        spdlog::info("close held back: jobs are outstanding (signal again to force)");
        continue;
      }
      bool requested;
      {
        std::unique_lock lock(mu_);
        requested = std::exchange(quit_requested_, false);
      }
      if (requested && !before_close_()) return;
    }
  }

 private:
  static Result<std::string> NoDialogs() {
    return Fail("native file dialogs are not available in headless mode");
  }

  EventBus& bus_;
  std::function<bool()> before_close_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_requested_ = false;  // guarded by mu_
};

}  // namespace

std::string BridgeToken() {
  if (const char* t = std::getenv("BRISHKA_TOKEN"); t && *t) return t;
  return core::RandomHex(32);
}

Result<RunEnd> Run(const Options& options) {
  auto listen = ParseListen(options.listen);
  if (!listen) return Fail(listen.error());

  // Signals are taken synchronously by the thread that waits for them; block them
  // before any other thread exists so none of those receives them instead (and before
  // the lock file names this process to a second start, whose SIGUSR1 would otherwise
  // end it).
  sigset_t set = ShellSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // One copy per user. A lock that cannot be taken at all (an unwritable data folder)
  // does not keep the user from working; the database reports its own trouble.
  std::optional<InstanceLock> instance;
  if (auto path = InstanceLockPath(); !path) {
    spdlog::warn("no single-copy lock: {}", path.error().Text());
  } else if (auto taken = TakeInstanceLock(*path); !taken) {
    spdlog::warn("no single-copy lock: {}", taken.error().Text());
  } else if (auto* other = std::get_if<RunningCopy>(&*taken)) {
    std::fflush(stdout);
    RunEnd end = DeferTo(*other, !options.headless);
    std::fflush(stdout);
    return end;
  } else {
    instance.emplace(std::move(std::get<InstanceLock>(*taken)));
  }

  Registry registry;
  if (options.bind) options.bind(registry);
  EventBus bus;
  std::string token = BridgeToken();
  Bridge bridge({listen->first, listen->second, token, options.assets_dir}, registry, bus);
  for (const auto& route : options.routes) bridge.AddRoute(route);
  auto port = bridge.Bind();
  if (!port) return Fail(port.error());

  std::unique_ptr<WindowHost> window;
  if (!options.headless) {
    std::string why;
    window = OpenWindow(options, [&bus](const std::string& n, const nlohmann::json& d) { bus.Emit(n, d); }, why);
    if (!window) spdlog::info("running headless: {}", why);
  }
  auto app_ctx = core::Context::WithCancel(core::Context::Background());
  std::string url = bridge.BaseUrl() + "?token=" + token;
  if (instance) instance->Publish(bridge.BaseUrl(), window != nullptr);

  // The page's files are served while the application starts; its commands and the
  // image routes wait for the start to end.
  bridge.HoldUntilReady();
  bridge.Start();
  if (!window) {
    HeadlessRuntime runtime(bus, options.before_close);
    std::printf("Brishka %s serving at %s\n", options.version.c_str(), url.c_str());
    std::fflush(stdout);
    if (options.startup) options.startup(runtime, app_ctx);
    bridge.Ready();
    runtime.Wait();
    app_ctx.Cancel();
    if (options.shutdown) options.shutdown();
    bridge.Stop();
    return RunEnd::kClosed;
  }

  if (options.startup) options.startup(*window, app_ctx);
  bridge.Ready();
  spdlog::info("Brishka {} serving at {}", options.version, bridge.BaseUrl());
  window->Run(url);
  app_ctx.Cancel();
  if (options.shutdown) options.shutdown();
  bridge.Stop();
  return RunEnd::kClosed;
}

}  // namespace brishka::shell
