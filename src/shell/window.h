// Window: the GTK window with a WebKit view of the page, and the Runtime the
// application uses while it is open. GTK is touched only on the thread that calls
// Init() and Run(); every other thread reaches it through RunOnUiThread.
#pragma once

#include <functional>
#include <memory>

#include "shell/event_bus.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace brishka::shell {

class Window : public Runtime {
 public:
  // Connects to the display; false when there is none that GTK can use.
  static bool Init();

  Window(const Options& options, EventBus& bus);
  ~Window() override;

  // Shows the window at `url` and runs the main loop until the window is closed (a
  // close that the before-close hook lets through).
  void Run(const std::string& url);

  void Emit(const std::string& name, const nlohmann::json& data) override;
  void Quit() override;
  Result<std::string> SaveFileDialog(const DialogOptions& options) override;
  Result<std::string> OpenFileDialog(const DialogOptions& options) override;
  Result<std::string> DirectoryDialog(const DialogOptions& options) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `fn` on the GTK thread and waits for it. Must not be called from that thread.
void RunOnUiThread(std::function<void()> fn);

}  // namespace brishka::shell
