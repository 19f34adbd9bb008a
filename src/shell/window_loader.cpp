#include <dlfcn.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "shell/window.h"

namespace brishka::shell {
namespace {

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

#ifndef BRISHKA_MODULE_FROM_BIN
#define BRISHKA_MODULE_FROM_BIN "../lib/brishka"
#endif

// Installed, the module is in lib/brishka beside the program's bin folder; in the build
// folder it sits beside the program. Both are found from the program's own location,
// so a moved installation still finds its module.
std::filesystem::path ModulePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto dir = ec ? std::filesystem::path(".") : exe.parent_path();
  auto installed = (dir / BRISHKA_MODULE_FROM_BIN / "libbrishka_window.so").lexically_normal();
  if (std::filesystem::exists(installed, ec)) return installed;
  return dir / "libbrishka_window.so";
}

}  // namespace

std::unique_ptr<WindowHost> OpenWindow(const Options& options, EmitFn emit, std::string& why) {
  if (!HasDisplay()) {
    why = "no display";
    return nullptr;
  }
  auto path = ModulePath();
  // Kept loaded for the life of the process: GTK cannot be unloaded safely.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    why = std::string("cannot load the window module: ") + dlerror();
    return nullptr;
  }
  auto create = reinterpret_cast<decltype(&brishka_create_window)>(dlsym(module, "brishka_create_window"));
  if (!create) {
    why = "the window module has no entry point";
    return nullptr;
  }
  std::unique_ptr<WindowHost> window(create(&options, &emit));
  if (!window) why = "the display cannot be opened";
  return window;
}

}  // namespace brishka::shell
