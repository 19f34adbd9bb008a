#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>
#include <fmt/format.h>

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

// Writes `data` to a new temporary file beside `path`, with `mode`, flushed to disk, and
// returns its name. Removes it again on failure.
Result<std::string> WriteTemporary(const std::filesystem::path& path, std::string_view data,
                                   mode_t mode) {
  std::string tmp = path.string() + std::string(kTempMarker) + std::string(kTempRandom, 'X');
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  auto fail = [&](std::string_view op, int err) {
    close(fd);
    unlink(tmp.c_str());
    return Fail(PathError(op, path, err));
  };
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    if (n == 0) return fail("write", EIO);
    done += static_cast<std::size_t>(n);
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

Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  auto tmp = WriteTemporary(path, data, mode);
  if (!tmp) return std::unexpected(std::move(tmp).error());
  if (rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp->c_str());
    return Fail(PathError("rename", path, err));
  }
  // Without this a power cut can bring back the old file, or lose a new one entirely.
  return SyncFolder(FolderOf(path));
}

Result<bool> WriteNewFileDurably(const std::filesystem::path& path, std::string_view data,
                                 mode_t mode) {
  auto tmp = WriteTemporary(path, data, mode);
  if (!tmp) return std::unexpected(std::move(tmp).error());
  const auto taken = [&] {
    unlink(tmp->c_str());
    return false;
  };
  // The name must not be taken over from a file that got there first. renameat2 says so
  // in one step; file systems without it (NFS, some FUSE ones) do with a hard link.
  if (renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EEXIST) return taken();
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) {
      unlink(tmp->c_str());
      return Fail(PathError("rename", path, err));
    }
    if (link(tmp->c_str(), path.c_str()) != 0) {
      err = errno;
      if (err == EEXIST) return taken();
      unlink(tmp->c_str());
      return Fail(PathError("link", path, err));
    }
    unlink(tmp->c_str());
  }
  if (auto synced = SyncFolder(FolderOf(path)); !synced) {
    // Callers record the file only on success; a name that may not survive must go.
    unlink(path.c_str());
    return std::unexpected(std::move(synced).error());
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
