// The desktop shell: runs the bridge server and, when a display is there, one GTK
// window with a WebKit view of the page; otherwise (or with --headless) it only serves
// and prints the page's address. It calls the application's three hooks:
// startup before the first request is served, before_close on every request to close
// (true keeps the window open), shutdown after the last request.
//
// One copy runs per user (see instance_lock.h): a start that finds another copy
// running serves nothing and calls no hook; it brings the other copy's window to the
// front when both want a window, else prints where the other copy serves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "shell/http_types.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::shell {

// The desktop id: the .desktop file, the icon and the window's application id.
inline constexpr char kAppId[] = "io.github.brishka.Brishka";

struct Rgba {
  int r = 0, g = 0, b = 0;
  double a = 1;
};

struct Options {
  std::string title;
  int width = 1024;
  int height = 768;
  Rgba background;
  std::string version;

  bool headless = false;
  std::string listen = "127.0.0.1:0";  // HOST:PORT
  std::string assets_dir;              // serve the page from disk (development)

  std::function<void(Registry&)> bind;
  std::vector<Route> routes;
  std::function<void(Runtime&, core::Context)> startup;
  std::function<bool()> before_close;
  std::function<void()> shutdown;
  // The number of jobs running now; while it is above zero the window's title shows it.
  // Read on the window's thread after each "queue_update" event.
  std::function<int()> running_jobs;
};

enum class RunEnd {
  kClosed,             // this copy ran and ended normally
  kRaisedOtherWindow,  // another copy was running; its window was brought to the front
  kOtherCopyRunning,   // another copy was running; where it serves was printed
};

// Runs until the application ends. Fails when the server cannot listen.
Result<RunEnd> Run(const Options& options);

// The token that guards the bridge: $BRISHKA_TOKEN when set, else 32 random bytes in hex.
std::string BridgeToken();

}  // namespace brishka::shell
