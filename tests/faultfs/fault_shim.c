/* A preloaded library (LD_PRELOAD) for tests: makes file operations on chosen paths
 * fail as a full, failing or read-only disk would, without needing one.
 *
 * Set at start-up from the environment, or at any time from inside the process through
 * brishka_fault_set (look it up with dlsym(RTLD_DEFAULT, "brishka_fault_set")):
 *   BRISHKA_FAULT_PATH   shell pattern (fnmatch; "*" also matches "/") of the paths to
 *                        fail; unset or empty: no faults
 *   BRISHKA_FAULT_ERRNO  "ENOSPC" (default), "EIO" or "EROFS"
 *   BRISHKA_FAULT_OPS    a list of: "write" (write, pwrite, writev), "sync" (fsync,
 *                        fdatasync), "create" (open for writing, mkstemp, mkdir, rename,
 *                        link, unlink: what a read-only file system refuses), "hold"
 *                        (fsync and fdatasync wait until the faults are next set, then
 *                        go on under the new ones: a flush that takes as long as a
 *                        test needs); default "write,sync"
 * Descriptors are matched by the path they were opened with (/proc/self/fd), path
 * arguments as given. Everything else goes straight to the C library.
 * brishka_fault_held() answers how many calls are being held. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kWrite = 1, kSync = 2, kCreate = 4, kHold = 8 };

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER; /* signalled with mu */
static char g_pattern[4096]; /* guarded by mu */
static int g_errno = ENOSPC; /* guarded by mu */
static int g_ops = 0;        /* guarded by mu */
static unsigned g_setting = 0; /* counts the settings; guarded by mu */
static int g_held = 0;       /* calls held now; guarded by mu */
static int g_armed = 0;      /* a pattern is set; read without the lock */

static int ParseOps(const char* ops) {
  if (!ops || !*ops) return kWrite | kSync;
  return (strstr(ops, "write") ? kWrite : 0) | (strstr(ops, "sync") ? kSync : 0) |
         (strstr(ops, "create") ? kCreate : 0) | (strstr(ops, "hold") ? kHold : 0);
}

static int ParseErrno(const char* name) {
  if (name && strcmp(name, "EIO") == 0) return EIO;
  if (name && strcmp(name, "EROFS") == 0) return EROFS;
  return ENOSPC;
}

/* Replaces the faults: `pattern` null or empty ends them. */
void brishka_fault_set(const char* pattern, const char* err, const char* ops) {
  pthread_mutex_lock(&mu);
  snprintf(g_pattern, sizeof g_pattern, "%s", pattern ? pattern : "");
  g_errno = ParseErrno(err);
  g_ops = ParseOps(ops);
  ++g_setting;
  __atomic_store_n(&g_armed, g_pattern[0] != '\0', __ATOMIC_RELEASE);
  pthread_cond_broadcast(&g_changed);
  pthread_mutex_unlock(&mu);
}

int brishka_fault_held(void) {
  pthread_mutex_lock(&mu);
  int held = g_held;
  pthread_mutex_unlock(&mu);
  return held;
}

/* Waits until the faults are set again. */
static void Hold(void) {
  pthread_mutex_lock(&mu);
  unsigned setting = g_setting;
  ++g_held;
  while (g_setting == setting) pthread_cond_wait(&g_changed, &mu);
  --g_held;
  pthread_mutex_unlock(&mu);
}

__attribute__((constructor)) static void FromEnvironment(void) {
  brishka_fault_set(getenv("BRISHKA_FAULT_PATH"), getenv("BRISHKA_FAULT_ERRNO"),
                    getenv("BRISHKA_FAULT_OPS"));
}

/* The errno to fail an operation of kind `op` on `path` with, or 0. */
static int FaultForPath(const char* path, int op) {
  if (!__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE)) return 0;
  char pattern[sizeof g_pattern];
  int err, ops;
  pthread_mutex_lock(&mu);
  memcpy(pattern, g_pattern, sizeof pattern);
  err = g_errno;
  ops = g_ops;
  pthread_mutex_unlock(&mu);
  if (!pattern[0] || !(ops & op) || !path) return 0;
  return fnmatch(pattern, path, 0) == 0 ? err : 0;
}

static int FaultForFd(int fd, int op) {
  if (!__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE)) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  /* An unlinked file reads "<path> (deleted)". */
  char* deleted = strstr(path, " (deleted)");
  if (deleted) *deleted = '\0';
  return FaultForPath(path, op);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

#define FAIL_WITH(expr)   \
  do {                    \
    int err_ = (expr);    \
    if (err_) {           \
      errno = err_;       \
      return -1;          \
    }                     \
  } while (0)

static int Writes(int flags) {
  return (flags & (O_CREAT | O_WRONLY | O_RDWR)) || (flags & O_TMPFILE) == O_TMPFILE;
}

static mode_t ModeOf(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

ssize_t write(int fd, const void* buf, size_t n) {
  FAIL_WITH(FaultForFd(fd, kWrite));
  return NEXT(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  FAIL_WITH(FaultForFd(fd, kWrite));
  return NEXT(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  FAIL_WITH(FaultForFd(fd, kWrite));
  return NEXT(pwrite64)(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  FAIL_WITH(FaultForFd(fd, kWrite));
  return NEXT(writev)(fd, iov, count);
}

int fsync(int fd) {
  if (FaultForFd(fd, kHold)) Hold();
  FAIL_WITH(FaultForFd(fd, kSync));
  return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
  if (FaultForFd(fd, kHold)) Hold();
  FAIL_WITH(FaultForFd(fd, kSync));
  return NEXT(fdatasync)(fd);
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (Writes(flags)) FAIL_WITH(FaultForPath(path, kCreate));
  return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (Writes(flags)) FAIL_WITH(FaultForPath(path, kCreate));
  return NEXT(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeOf(flags, ap);
  va_end(ap);
  if (Writes(flags)) FAIL_WITH(FaultForPath(path, kCreate));
  return NEXT(openat)(dir, path, flags, mode);
}

int mkstemp(char* tmpl) {
  FAIL_WITH(FaultForPath(tmpl, kCreate));
  return NEXT(mkstemp)(tmpl);
}

int mkostemp(char* tmpl, int flags) {
  FAIL_WITH(FaultForPath(tmpl, kCreate));
  return NEXT(mkostemp)(tmpl, flags);
}

int mkdir(const char* path, mode_t mode) {
  FAIL_WITH(FaultForPath(path, kCreate));
  return NEXT(mkdir)(path, mode);
}

int rename(const char* from, const char* to) {
  FAIL_WITH(FaultForPath(to, kCreate));
  return NEXT(rename)(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  FAIL_WITH(FaultForPath(to, kCreate));
  return NEXT(renameat2)(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  FAIL_WITH(FaultForPath(to, kCreate));
  return NEXT(link)(from, to);
}

int unlink(const char* path) {
  FAIL_WITH(FaultForPath(path, kCreate));
  return NEXT(unlink)(path);
}
