#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/paths.h"

namespace brishka::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A starting copy publishes within moments of taking the lock; one that has not after
// this long is reported without an address.
constexpr auto kPublishWait = 5s;

std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
    if (text.size() > 4096) break;  // ours is a few lines; anything longer is not ours
  }
  return text;
}

RunningCopy Parse(const std::string& text) {
  RunningCopy copy;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "pid") copy.pid = static_cast<pid_t>(std::atoi(value.c_str()));
    else if (key == "address") copy.address = value;
    else if (key == "window") copy.window = value == "1";
  }
  return copy;
}

void Rewrite(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock::~InstanceLock() {
  if (fd_ < 0) return;
  Rewrite(fd_, "");
  close(fd_);  // releases the lock
}

void InstanceLock::Publish(const std::string& address, bool window) {
  Rewrite(fd_, "pid=" + std::to_string(getpid()) + "\naddress=" + address + "\nwindow=" + (window ? "1" : "0") + "\n");
}

Result<std::variant<InstanceLock, RunningCopy>> TakeInstanceLock(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Close-on-exec: a child process must not inherit the lock and keep it after we end.
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail("cannot open " + file.string() + ": " + std::strerror(errno));
  // Ours: say who holds it until the address is known.
  auto own = [fd] {
    Rewrite(fd, "pid=" + std::to_string(getpid()) + "\n");
    return InstanceLock(fd);
  };
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return own();
  int err = errno;
  if (err != EWOULDBLOCK) {
    close(fd);
    return Fail("cannot lock " + file.string() + ": " + std::strerror(err));
  }
  auto deadline = std::chrono::steady_clock::now() + kPublishWait;
  RunningCopy copy = Parse(ReadAll(fd));
  while (copy.address.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    // The holder may have ended meanwhile: then this start is the one.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return own();
    copy = Parse(ReadAll(fd));
  }
  close(fd);
  return copy;
}

Result<fs::path> InstanceLockPath() {
  auto dir = core::DataDir();
  if (!dir) return Fail(dir.error());
  return *dir / "brishka.lock";
}

}  // namespace brishka::shell
