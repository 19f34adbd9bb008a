/*
 * Leaves a one-line record of a fatal failure on standard error and in a file. Exceptions caught
 * around the program's body, the terminate handler and the signal handler all end in the same raw
 * writer. ArmCrashRecord has to run first for the file part, because it fills the path buffers
 * they share.
 */
#include "app/crash_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/paths.h"
#include "core/timefmt.h"

namespace brishka::app {
namespace {

// Prepared while the process is healthy: a signal handler may not allocate.
char crash_path[4096];
char brishka_dir[4096];

// A single write may take fewer bytes than asked, so the loop goes on from where the last one
// stopped. An error or a zero result ends it quietly.
void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void WriteRecordRaw(const char* line, std::size_t n) {
  WriteAll(STDERR_FILENO, line, n);
  // An empty path means no data folder is known; standard error already has the line by now.
  if (!crash_path[0]) return;
  mkdir(brishka_dir, 0755);
  int fd = open(crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, line, n);
  close(fd);
}

void OnFatalSignal(int sig) {
  // The time cannot be formatted safely here; the signal's name says what happened.
  char line[128] = "PANIC at (signal): fatal signal ";
  const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGFPE ? "SIGFPE"
                     : sig == SIGILL ? "SIGILL" : "SIGABRT";
  // The 2 keeps room for the newline and the terminating zero, because strncat's limit does not
  // count the terminator.
  std::strncat(line, name, sizeof line - std::strlen(line) - 2);
  std::strncat(line, "\n", sizeof line - std::strlen(line) - 1);
  WriteRecordRaw(line, std::strlen(line));
  // With the default action back in place, the raised signal ends the process, and its parent sees
  // the original signal as the cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void WriteCrashRecord(const std::string& what) {
  std::string line =
      "PANIC at " + core::FormatLocalSeconds(std::chrono::system_clock::now()) + ": " + what + "\n";
  WriteRecordRaw(line.data(), line.size());
}

int RunRecordingCrashes(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    WriteCrashRecord(e.what());
  } catch (...) {
    WriteCrashRecord("unknown exception");
  }
  return 1;
}

void ArmCrashRecord() {
  if (auto dir = core::DataDir()) {
    std::snprintf(brishka_dir, sizeof brishka_dir, "%s", dir->c_str());
    std::snprintf(crash_path, sizeof crash_path, "%s/crash.log", dir->c_str());
  }
  std::set_terminate([] {
    std::string what = "unknown failure";
    if (auto e = std::current_exception()) {
      try {
        // An exception_ptr gives no access to its content, so rethrowing is the way to reach the
        // text. A thrown value of another type keeps "unknown failure".
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what = ex.what();
      } catch (...) {
      }
    }
    WriteCrashRecord(what);
    // Without this reset, abort would enter OnFatalSignal, whose SIGABRT line would overwrite the
    // record just written.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  });
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, OnFatalSignal);
}

}  // namespace brishka::app
