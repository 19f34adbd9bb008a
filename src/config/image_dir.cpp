/*
 * Holds one image folder path and one busy flag for the process. The path is copied out under a
 * shared lock, so a reader keeps a whole string while SetImageDir replaces it; the busy flag is an
 * atomic independent of that lock.
 */
#include "config/image_dir.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/paths.h"

namespace brishka::config {
namespace {

std::shared_mutex dir_mu;
std::string configured_dir;  // guarded by dir_mu
std::atomic<bool> store_busy{false};

}  // namespace

std::string DefaultImageDir() {
  auto home = core::HomeDir();
  if (!home) return ".brkimg";
  return (*home / ".brkimg").string();
}

void SetImageDir(const std::string& dir) {
  std::unique_lock lock(dir_mu);
  configured_dir = dir;
}

std::string ImageDir() {
  {
    std::shared_lock lock(dir_mu);
    if (!configured_dir.empty()) return configured_dir;
  }
  return DefaultImageDir();
}

void SetImageStoreBusy(bool busy) { store_busy.store(busy); }
bool IsImageStoreBusy() { return store_busy.load(); }

}  // namespace brishka::config
