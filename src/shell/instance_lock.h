// One running copy per user: the copy that holds an exclusive lock on a file in the
// user's data folder owns the database and the image folder; a second start finds the
// lock taken and reads from the same file where the first copy serves.
//
// The lock is the kernel's (flock), tied to the open file: it ends with the process
// however the process ends, so a copy killed with SIGKILL never leaves a lock that
// blocks the next start. The file itself may stay behind; it means nothing unlocked.
// The file holds the holder's process id, its address and whether it shows a window;
// never the bridge token.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"

namespace brishka::shell {

// What the running copy published about itself. `address` is empty while it is still
// starting (it has the lock but does not serve yet).
struct RunningCopy {
  pid_t pid = 0;
  std::string address;
  bool window = false;
};

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();  // releases the lock and empties the file

  // Writes the address this copy serves at and whether it shows a window.
  void Publish(const std::string& address, bool window);

 private:
  friend Result<std::variant<InstanceLock, RunningCopy>> TakeInstanceLock(const std::filesystem::path&);
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the lock on `file` (created 0600 with its folder when missing). Answers the lock
// when no other copy holds it, else what the holder published; a holder that is still
// starting gets a few seconds to publish its address. Fails when the file cannot be
// opened or locked for another reason.
Result<std::variant<InstanceLock, RunningCopy>> TakeInstanceLock(const std::filesystem::path& file);

// ~/.brishka/brishka.lock
Result<std::filesystem::path> InstanceLockPath();

}  // namespace brishka::shell
