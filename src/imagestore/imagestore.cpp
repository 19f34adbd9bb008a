/*
 * Reports on the image folder and moves it. Scan is the common base: Info shows its counts, and
 * Move uses it twice, first for the progress totals and then to check the copy. Move starts with
 * Validate, tries a rename, and falls back to copyTree, which calls CopyFile or a hook for each
 * regular file. The old folder is removed last, after the counts agree, so a failure before that
 * point costs only the copy at the target.
 */
#include "imagestore/imagestore.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "core/strings.h"
#include "core/try.h"

namespace brishka::imagestore {
namespace fs = std::filesystem;

// nlohmann::json finds this overload by argument-dependent lookup, so it has to stay in the
// namespace of its type.
void to_json(nlohmann::json& j, const ImageStoreInfo& i) {
  j = nlohmann::json{{"path", i.Path},
                     {"default_path", i.DefaultPath},
                     {"is_default", i.IsDefault},
                     {"files", i.Files},
                     {"bytes", i.Bytes}};
}

void to_json(nlohmann::json& j, const ImageStoreMoveProgress& p) {
  j = nlohmann::json{{"done_bytes", p.DoneBytes},
                     {"total_bytes", p.TotalBytes},
                     {"done_files", p.DoneFiles},
                     {"total_files", p.TotalFiles}};
}

std::string LeftoverError::Text() const {
  return fmt::format("images moved, but the old folder {} could not be removed: {}", Path,
                     Err.Text());
}

// Wrap adds the cause's text after a colon, so this prefix must stay word for word the one in
// Text().
Error LeftoverError::AsError() const {
  return Wrap(fmt::format("images moved, but the old folder {} could not be removed", Path), Err);
}

namespace {

Error ErrorOf(const std::string& what, const std::error_code& ec) {
  return Error(fmt::format("{}: {}", what, ec.message()));
}

// not_a_directory belongs here because a path such as a/b gives it once "a" has been replaced by a
// file.
bool Missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// True for a missing folder or one without entries.
Result<bool> isEmptyOrMissing(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // Narrower than Missing on purpose: a path that runs through a regular file gives
    // not_a_directory, and such a target could not be created, so it is returned as an error.
    if (ec == std::errc::no_such_file_or_directory) return true;
    return std::unexpected(ErrorOf("open " + folder, ec));
  }
  // The iterator leaves out "." and "..", so being at the end straight away means the folder has
  // no entries.
  return it == fs::directory_iterator();
}

bool IsRegular(const fs::file_status& st) { return fs::is_regular_file(st); }

Result<> DefaultRename(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(ErrorOf(fmt::format("rename {} {}", from, to), ec));
  return {};
}

// Errors are dropped because the callers already hold the error that they return.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Walks `current` and copies it below `target`. Stops at the first error.
Result<> copyTree(const std::string& current, const std::string& target, const Counts& totals,
                  const ProgressFn& progress, const MoveHooks& hooks) {
  std::error_code ec;
  // Opened before the target is created, so an unreadable source fails without leaving a new
  // folder. Without the follow option, links to folders are not entered.
  fs::recursive_directory_iterator it(current, fs::directory_options::none, ec);
  if (ec) return std::unexpected(ErrorOf("walk " + current, ec));
  // The walk yields what lies below the folder; the folder itself comes first, so an
  // empty store still arrives as a folder.
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ErrorOf("mkdir " + target, ec));
  // Set explicitly because the umask narrows the mode of newly created folders.
  fs::permissions(target, fs::perms(0755), ec);
  Counts done;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ErrorOf("walk " + current, ec));
    const fs::path from = it->path();
    // With current /s and target /t, the entry /s/512x512/a.png gives 512x512/a.png and is copied
    // to /t/512x512/a.png.
    const fs::path rel = from.lexically_relative(current);
    const fs::path to = fs::path(target) / rel;
    // Looks at the entry itself, not at what a link points to. Scan judges entries in the same
    // way, and the two must agree or the check after the copy would fail.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return std::unexpected(ErrorOf("stat " + from.string(), ec));
    if (fs::is_directory(st)) {
      fs::create_directories(to, ec);
      if (ec) return std::unexpected(ErrorOf("mkdir " + to.string(), ec));
      fs::permissions(to, fs::perms(0755), ec);
      continue;
    }
    if (!IsRegular(st)) continue;
    auto copied = hooks.copyFile ? hooks.copyFile(from.string(), to.string())
                                 : CopyFile(from.string(), to.string());
    if (!copied) return FailWrap(fmt::format("copy {}", rel.string()), copied.error());
    done.bytes += *copied;
    done.files++;
    // With files of 10, 200 and 3000 bytes visited in that order, the calls report 10, 210 and
    // 3210 of 3210 bytes.
    if (progress) progress(done.bytes, totals.bytes, done.files, totals.files);
  }
  // A failed increment makes the iterator equal to the end one, so a broken walk leaves the loop
  // just as a finished one does; ec tells them apart.
  if (ec) return std::unexpected(ErrorOf("walk " + current, ec));
  return {};
}

}  // namespace

std::string Normalize(const std::string& path) {
  if (path.empty()) return path;
  // lexically_normal keeps a trailing separator: "/a/./b/../c/" becomes "/a/c/", and the loop
  // below makes it "/a/c". The size check there keeps the root "/" from becoming empty.
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Result<Counts> Scan(const std::string& folder) {
  // Folder by folder rather than with one recursive iterator: a folder that vanishes
  // during the walk is then skipped like any other missing entry instead of ending it.
  Counts c;
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    // Moved out before pop_back destroys the element; the loop below also pushes to this vector.
    const fs::path dir = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      // The starting folder passes through here as well, which is how a missing store comes out as
      // 0 files and 0 bytes.
      if (Missing(ec)) continue;
      return std::unexpected(ErrorOf("scan " + dir.string(), ec));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // Kept apart from ec, which belongs to the iterator and is read after the loop.
      std::error_code sec;
      const fs::file_status st = it->symlink_status(sec);
      if (sec) {
        if (Missing(sec)) continue;
        return std::unexpected(ErrorOf("scan " + it->path().string(), sec));
      }
      if (fs::is_directory(st)) {
        folders.push_back(it->path());
        continue;
      }
      if (!IsRegular(st)) continue;
      const auto size = it->file_size(sec);
      if (sec) {
        if (Missing(sec)) continue;
        return std::unexpected(ErrorOf("scan " + it->path().string(), sec));
      }
      // Both counters rise only once the size is known, so a file that vanishes after its type was
      // read is left out of both.
      c.files++;
      c.bytes += static_cast<std::int64_t>(size);
    }
    if (ec && !Missing(ec)) return std::unexpected(ErrorOf("scan " + dir.string(), ec));
  }
  return c;
}

Result<ImageStoreInfo> Info(const std::string& dir, const std::string& defaultDir) {
  BRK_TRY_ASSIGN(auto counts, Scan(dir));
  // Only the comparison uses normalised paths; the caller gets back dir as it was spelled.
  return ImageStoreInfo{dir, defaultDir, Normalize(dir) == Normalize(defaultDir), counts.files,
                        counts.bytes};
}

std::string SettingFor(const std::string& target, const std::string& defaultDir) {
  return Normalize(target) == Normalize(defaultDir) ? std::string() : target;
}

Result<> Validate(const std::string& current, const std::string& target) {
  if (!fs::path(target).is_absolute())
    return Fail(fmt::format("target must be an absolute path: {}", target));
  // The rules up to the last one compare text alone; the disk is read only when they have passed.
  const std::string c = Normalize(current), t = Normalize(target);
  if (c == t || core::AsciiLower(c) == core::AsciiLower(t))
    return Fail("target is the current image folder");
  // Letter case is ignored, as on a case-insensitive volume: refusing too much is safe here.
  if (core::IsInsideFolder(c, t, core::LetterCase::kIgnored))
    return Fail("target lies inside the current image folder");
  if (core::IsInsideFolder(t, c, core::LetterCase::kIgnored))
    return Fail("current image folder lies inside the target; choose a new, empty folder");
  BRK_TRY_ASSIGN(auto empty, isEmptyOrMissing(t));
  if (!empty) return Fail("target folder is not empty; choose a new or empty folder");
  return {};
}

Result<std::optional<LeftoverError>> Move(const std::string& currentIn, const std::string& targetIn,
                                          const ProgressFn& progress, const MoveHooks& hooks) {
  BRK_TRY(Validate(currentIn, targetIn));
  const std::string current = Normalize(currentIn), target = Normalize(targetIn);
  std::error_code ec;

  if (!fs::exists(fs::symlink_status(current, ec))) {
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(ErrorOf("mkdir " + target, ec));
    fs::permissions(target, fs::perms(0755), ec);
    return std::optional<LeftoverError>{};
  }

  const fs::path parent = fs::path(target).parent_path();
  // A rename does not create missing parent folders.
  fs::create_directories(parent, ec);
  if (ec) return FailWrap("create parent of target", ErrorOf("mkdir " + parent.string(), ec));
  // Validate found the target missing or empty. fs::remove does not delete a folder with entries,
  // so files that arrived since then stop the move instead of being lost.
  fs::remove(target, ec);
  if (ec && !Missing(ec)) return FailWrap("prepare target", ErrorOf("remove " + target, ec));

  // Any rename error leads to the copy, not just one about different volumes.
  auto renamed = hooks.rename ? hooks.rename(current, target) : DefaultRename(current, target);
  if (renamed) return std::optional<LeftoverError>{};

  auto totals = Scan(current);
  if (!totals) return FailWrap("scan current image folder", totals.error());
  if (auto copied = copyTree(current, target, *totals, progress, hooks); !copied) {
    RemoveTree(target);
    return std::unexpected(copied.error());
  }
  // Counted again from the disk rather than taken from the copy's own sums, so a copyFile that
  // reports more than it wrote is caught.
  auto found = Scan(target);
  if (!found) {
    RemoveTree(target);
    return FailWrap("verify copy", found.error());
  }
  if (found->files != totals->files || found->bytes != totals->bytes) {
    RemoveTree(target);
    return Fail(fmt::format("verify copy: expected {} files / {} bytes, found {} / {}",
                            totals->files, totals->bytes, found->files, found->bytes));
  }
  // From here on the images are at the target, so a failure to remove the old folder comes back as
  // a value, not as an error.
  if (hooks.removeOld) {
    if (auto removed = hooks.removeOld(current); !removed)
      return std::optional<LeftoverError>(LeftoverError{current, removed.error()});
    return std::optional<LeftoverError>{};
  }
  fs::remove_all(current, ec);
  if (ec)
    return std::optional<LeftoverError>(LeftoverError{current, ErrorOf("remove " + current, ec)});
  return std::optional<LeftoverError>{};
}

Result<std::int64_t> CopyFile(const std::string& source, const std::string& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(fmt::format("open {}: {}", source, std::strerror(errno)));
  struct CloseIn {
    int fd;
    ~CloseIn() { ::close(fd); }
  } closeIn{in};
  struct stat st {};
  // Asks the open descriptor rather than the path, so mode and times belong to the file being
  // read.
  if (::fstat(in, &st) != 0) return Fail(fmt::format("stat {}: {}", source, std::strerror(errno)));
  const mode_t mode = st.st_mode & 07777;
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) return Fail(fmt::format("open {}: {}", destination, std::strerror(errno)));
  std::int64_t total = 0;
  // Holds the first error and doubles as the failure flag. Errors from here on do not return at
  // once, so that out is closed on every path.
  std::string copyErr;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      copyErr = fmt::format("read {}: {}", source, std::strerror(errno));
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered: if 40000 of 65536 are taken, the next round offers
    // the remaining 25536 from offset 40000.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        copyErr = fmt::format("write {}: {}", destination, std::strerror(errno));
        break;
      }
      off += w;
    }
    // The break above leaves only the inner loop; this one ends the copy.
    if (!copyErr.empty()) break;
    total += n;
  }
  // The umask narrows the bits given to open(2); the copy keeps the source's exactly.
  if (copyErr.empty() && ::fchmod(out, mode) != 0)
    copyErr = fmt::format("chmod {}: {}", destination, std::strerror(errno));
  // Some write errors appear only at close, so its result counts, but it must not replace an
  // earlier error.
  if (::close(out) != 0 && copyErr.empty())
    copyErr = fmt::format("close {}: {}", destination, std::strerror(errno));
  if (!copyErr.empty()) return Fail(copyErr);
  // The times are a courtesy to the user's file browser: the bytes are safe without them.
  const struct timespec times[2] = {st.st_mtim, st.st_mtim};
  (void)::utimensat(AT_FDCWD, destination.c_str(), times, 0);
  return total;
}

}  // namespace brishka::imagestore
