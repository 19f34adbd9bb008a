// The desktop window: a GTK window with a WebKit view of the page, and the Runtime the
// application uses while it is open.
//
// It lives in a module of its own (libbrishka_window.so, beside the program) that is
// loaded only when a window is wanted: GTK and WebKit take more time to load than the
// whole rest of start-up, and a headless run needs neither. GTK is touched only on the
// thread that creates and runs the window; other threads reach it through the main loop.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/runtime.h"
#include "shell/shell.h"

namespace brishka::shell {

using EmitFn = std::function<void(const std::string& name, const nlohmann::json& data)>;

class WindowHost : public Runtime {
 public:
  // Shows the window at `url` and runs the main loop until the window is closed (a
  // close that the before-close hook lets through).
  virtual void Run(const std::string& url) = 0;
};

// Loads the window module and opens the display. nullptr (with the reason in `why`)
// when the module is missing or no display can be used; the caller then runs headless.
std::unique_ptr<WindowHost> OpenWindow(const Options& options, EmitFn emit, std::string& why);

}  // namespace brishka::shell

// The module's one entry point, looked up by name after loading it.
extern "C" brishka::shell::WindowHost* brishka_create_window(const brishka::shell::Options* options,
                                                             brishka::shell::EmitFn* emit);
