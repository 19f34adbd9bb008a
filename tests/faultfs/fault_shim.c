/* A preloaded library (LD_PRELOAD) for tests: makes writes and flushes to chosen files
 * fail as a full or failing disk would, without needing one.
 *
 *   BRISHKA_FAULT_PATH   shell pattern (fnmatch, "*" also matches "/") of the files to
 *                        fail, compared with the descriptor's path; unset: no faults
 *   BRISHKA_FAULT_ERRNO  "ENOSPC" (default) or "EIO"
 *   BRISHKA_FAULT_OPS    which calls fail: "write" (write, pwrite, writev and their
 *                        64-bit forms), "sync" (fsync, fdatasync), or "write,sync"
 *                        (default)
 *
 * The variables are read on every call, so a test may set them between operations of
 * its own process. Calls on other files go straight to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kWrite = 1, kSync = 2 };

static int Ops(void) {
  const char* ops = getenv("BRISHKA_FAULT_OPS");
  if (!ops || !*ops) return kWrite | kSync;
  return (strstr(ops, "write") ? kWrite : 0) | (strstr(ops, "sync") ? kSync : 0);
}

/* The errno to fail `fd` with for an operation of kind `op`, or 0 to let it through. */
static int FaultFor(int fd, int op) {
  const char* pattern = getenv("BRISHKA_FAULT_PATH");
  if (!pattern || !*pattern || !(Ops() & op)) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  if (fnmatch(pattern, path, 0) != 0) return 0;
  const char* name = getenv("BRISHKA_FAULT_ERRNO");
  return name && strcmp(name, "EIO") == 0 ? EIO : ENOSPC;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

#define FAIL_IF(fd, op)           \
  do {                            \
    int err_ = FaultFor(fd, op);  \
    if (err_) {                   \
      errno = err_;               \
      return -1;                  \
    }                             \
  } while (0)

ssize_t write(int fd, const void* buf, size_t n) {
  FAIL_IF(fd, kWrite);
  return NEXT(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  FAIL_IF(fd, kWrite);
  return NEXT(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  FAIL_IF(fd, kWrite);
  return NEXT(pwrite64)(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  FAIL_IF(fd, kWrite);
  return NEXT(writev)(fd, iov, count);
}

int fsync(int fd) {
  FAIL_IF(fd, kSync);
  return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
  FAIL_IF(fd, kSync);
  return NEXT(fdatasync)(fd);
}
