#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/mutex.h"

namespace brishka::core {
namespace {

constexpr std::string_view kNotFound = "no such file or directory";

Error PathError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)));
}

}  // namespace

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempRandom = 6;  // the XXXXXX of mkstemp

// Writes the pieces of `data` to a new temporary file beside `path`, with `mode`,
// flushed to disk, and returns its name. Removes it again on failure.
Result<std::string> WriteTemporary(const std::filesystem::path& path,
                                   std::span<const std::string_view> data, mode_t mode) {
  std::string tmp = path.string() + std::string(kTempMarker) + std::string(kTempRandom, 'X');
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  auto fail = [&](std::string_view op, int err) {
    close(fd);
    unlink(tmp.c_str());
    return Fail(PathError(op, path, err));
  };
  for (std::string_view piece : data) {
    for (std::size_t done = 0; done < piece.size();) {
      ssize_t n = write(fd, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("write", errno);
      }
      if (n == 0) return fail("write", EIO);
      done += static_cast<std::size_t>(n);
    }
  }
  if (fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (fsync(fd) != 0) return fail("sync", errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(PathError("close", path, err));
  }
  return tmp;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

Result<> SyncFolder(const std::filesystem::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open folder", folder, errno));
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems (and some FUSE ones) cannot flush a folder; their entries are as
  // safe as they will ever be.
  if (err == 0 || err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP) return {};
  return Fail(PathError("sync folder", folder, err));
}

namespace {

// Group flushes of folders: the callers that find a flush of their folder running
// gather in the folder's next group, and the first of them to find the flush ended
// runs one flush for the whole group. A flush that has begun takes no one more, since
// it may already have passed their changes.
class FolderSyncer {
 public:
  Result<> Sync(const std::filesystem::path& folder) EXCLUDES(mu_) {
    const std::string key = folder.string();
    mu_.Lock();
    ++counts_.calls;
    Folder& f = folders_[key];  // a node of its own: stays in place while others come and go
    ++f.callers;
    if (!f.next) f.next = std::make_shared<Group>();
    const std::shared_ptr<Group> mine = f.next;
    while (!mine->done) {
      if (f.flushing) {
        cv_.Wait(mu_);
        continue;
      }
      f.flushing = true;
      f.next.reset();
      ++counts_.flushes;
      mu_.Unlock();
      Result<> synced = SyncFolder(folder);
      mu_.Lock();
      f.flushing = false;
      mine->result = std::move(synced);
      mine->done = true;
      cv_.NotifyAll();
    }
    Result<> result = mine->result;
    if (--f.callers == 0) folders_.erase(key);
    mu_.Unlock();
    return result;
  }

  FolderSyncCounts Counts() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return counts_;
  }

 private:
  struct Group {
    bool done = false;
    Result<> result;
  };
  struct Folder {
    bool flushing = false;
    std::shared_ptr<Group> next;  // the group a caller joins now; none while unasked
    int callers = 0;              // in Sync for this folder; the entry goes with the last
  };

  Mutex mu_;
  CondVar cv_;
  std::unordered_map<std::string, Folder> folders_ GUARDED_BY(mu_);
  FolderSyncCounts counts_ GUARDED_BY(mu_);
};

FolderSyncer& Syncer() {
  static auto* syncer = new FolderSyncer;  // never destroyed: threads may flush during exit
  return *syncer;
}

}  // namespace

Result<> SyncFolderShared(const std::filesystem::path& folder) { return Syncer().Sync(folder); }

FolderSyncCounts SharedFolderSyncCounts() { return Syncer().Counts(); }

Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  auto tmp = WriteTemporary(path, std::span(&data, 1), mode);
  if (!tmp) return std::unexpected(std::move(tmp).error());
  if (rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp->c_str());
    return Fail(PathError("rename", path, err));
  }
  // Without this a power cut can bring back the old file, or lose a new one entirely.
  return SyncFolderShared(FolderOf(path));
}

NewFileWrite::NewFileWrite(const std::filesystem::path& path, std::vector<std::string_view> data,
                           mode_t mode) {
  auto write = [path, data = std::move(data), mode] { return WriteTemporary(path, data, mode); };
  try {
    writing_ = std::async(std::launch::async, write);  // a copy: `write` is still needed below
  } catch (const std::system_error&) {
    // No thread to be had: the write happens in Publish instead, on the caller's.
    writing_ = std::async(std::launch::deferred, std::move(write));
  }
}

NewFileWrite::~NewFileWrite() {
  if (const auto& tmp = Written(); tmp && !published_) unlink(tmp->c_str());
}

const Result<std::string>& NewFileWrite::Written() {
  if (!written_) written_.emplace(writing_.get());
  return *written_;
}

Result<bool> NewFileWrite::Publish(const std::filesystem::path& path) {
  const auto& tmp = Written();
  if (!tmp) return std::unexpected(tmp.error());
  // The name must not be taken over from a file that got there first. renameat2 says so
  // in one step; file systems without it (NFS, some FUSE ones) do with a hard link.
  if (renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EEXIST) return false;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP)
      return Fail(PathError("rename", path, err));
    if (link(tmp->c_str(), path.c_str()) != 0) {
      err = errno;
      if (err == EEXIST) return false;
      return Fail(PathError("link", path, err));
    }
    unlink(tmp->c_str());
  }
  published_ = true;
  if (auto synced = SyncFolderShared(FolderOf(path)); !synced) {
    // Callers record the file only on success; a name that may not survive must go.
    unlink(path.c_str());
    return std::unexpected(synced.error());
  }
  return true;
}

Result<> CreateFoldersDurably(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::path target = folder.has_filename() ? folder : folder.parent_path();
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = target; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(target, ec);
  if (ec) return Fail(PathError("mkdir", target, ec.value()));
  if (!fs::is_directory(target, ec)) return Fail(PathError("mkdir", target, ENOTDIR));
  for (const fs::path& made : missing) BRK_TRY(SyncFolder(FolderOf(made)));
  return {};
}

bool IsTemporaryFileName(std::string_view name) {
  const std::size_t tail = kTempMarker.size() + kTempRandom;
  if (name.size() <= tail) return false;
  if (name.substr(name.size() - tail, kTempMarker.size()) != kTempMarker) return false;
  for (char c : name.substr(name.size() - kTempRandom))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

int RemoveStrayTemporaryFiles(const std::filesystem::path& folder, bool recursive) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    const fs::path dir = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      const fs::file_status st = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        if (recursive) folders.push_back(it->path());
        continue;
      }
      if (!fs::is_regular_file(st) || !IsTemporaryFileName(it->path().filename().string())) continue;
      if (fs::remove(it->path(), sec)) ++removed;
    }
  }
  return removed;
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  auto too_large = [&] {
    close(fd);
    return Fail(fmt::format("read {}: file larger than {} bytes", path.string(), max_bytes));
  };
  std::string out;
  // One buffer of the file's size rather than one that doubles (and is copied) as it grows.
  if (struct stat st{}; fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

bool IsNotFound(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause()) {
    const std::string& m = e->Message();
    if (m.size() >= kNotFound.size() && m.ends_with(kNotFound)) return true;
  }
  return false;
}

}  // namespace brishka::core
