// Runtime: what the application may ask of the desktop shell while it runs. The shell
// hands one to the start-up hook; it stays valid until the shutdown hook returns.
// Every method is safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/error.h"

namespace brishka::shell {

struct FileFilter {
  std::string name;     // "JSON Files (*.json)"
  std::string pattern;  // "*.json"; several separated by ";"
};

struct DialogOptions {
  std::string title;
  std::string default_filename;
  std::string default_directory;
  std::vector<FileFilter> filters;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Sends an event to every open page; null data means no payload. Never blocks.
  virtual void Emit(const std::string& name, const nlohmann::json& data = nullptr) = 0;
  // Asks the application to end. The before-close hook is consulted first and may keep
  // it running. Returns at once.
  virtual void Quit() = 0;

  // Native dialogs. Each answers the chosen path, or an empty text when the user
  // cancelled; fails when there is no window to show them in (headless mode).
  virtual Result<std::string> SaveFileDialog(const DialogOptions& options) = 0;
  virtual Result<std::string> OpenFileDialog(const DialogOptions& options) = 0;
  virtual Result<std::string> DirectoryDialog(const DialogOptions& options) = 0;
};

}  // namespace brishka::shell
