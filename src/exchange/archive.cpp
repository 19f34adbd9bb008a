/*
 * Gathers a library's image files and packs them, together with texts held in memory, into one ZIP
 * file. ListImageFiles walks the folder and gives the list that WriteArchive takes. WriteArchive
 * creates a temporary file, registers files and then texts with libzip, closes the archive, zeroes
 * the times and renames the result over the target. The order matters: libzip reads the contents
 * and writes the headers during the close, so zeroTimes, which patches raw bytes, can only run
 * after it. A failure once the temporary file exists removes that file before returning.
 */
#include "exchange/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <cerrno>
#include <system_error>

#include "core/files.h"
#include "core/random.h"

namespace brishka::exchange {
namespace fs = std::filesystem;

namespace {

// Recursion carries the entry name along in `prefix`, which ends in a slash: "images/" becomes
// "images/1024x1024/" one level down. `top` is true for the first call alone, so a deeper folder
// named "cache" is kept.
void listInto(const fs::path& dir, const std::string& prefix, bool top,
              std::vector<ArchiveFile>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // An error ends the loop without throwing, and whatever was collected up to then is still used.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  // Directory iteration has no defined order; sorting makes the entry order, and so the archive,
  // repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    std::error_code sec;
    // is_directory follows links, so both tests together pick out a link to a folder. Descending
    // into one could loop forever. A link to a regular file passes on to the last branch and is
    // listed.
    if (entry.is_symlink(sec) && entry.is_directory(sec)) continue;
    if (entry.is_directory(sec)) {
      if (top && name == "cache") continue;  // thumbnails are derived data
      listInto(entry.path(), prefix + name + "/", false, out);
    } else if (entry.is_regular_file(sec)) {
      out.push_back({prefix + name, entry.path()});
    }
  }
}

// Really opens the file, since its mode bits alone do not tell whether this process may read it.
// The type is checked on the open descriptor and not on the path again.
bool readableFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok;
}

std::string zipErrorText(zip_error_t* err) { return zip_error_strerror(err); }

// Deflate; a failure here leaves the entry stored as libzip chose, which is still a
// valid archive.
void settle(zip_t* za, zip_int64_t index) {
  zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), 0, 0);  // zeroed after close
}

// Reads an n-byte little-endian number, as ZIP stores them: the bytes 34 12 (hex) give 0x12 first,
// then 0x1234.
std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// libzip turns a DOS date and time into a calendar time and back, so "zero" comes out
// as 30 November 1979. The finished archive's header fields are therefore zeroed in
// place: both copies (local header and central directory) of every entry. The CRCs
// cover only the data, so the archive stays valid.
Result<> zeroTimes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(core::ErrnoText(errno));
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(core::ErrnoText(errno));
  auto readAt = [fd](std::uint64_t at, std::size_t n) -> std::optional<std::string> {
    std::string buf(n, '\0');
    if (::pread(fd, buf.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
      return std::nullopt;
    return buf;
  };
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The end record is 22 bytes plus a comment of at most 65535, so it must start within this tail.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 65535 + 22);
  auto tail = readAt(size - tail_len, tail_len);
  if (!tail) return Fail("cannot read the archive's end");
  const auto* t = reinterpret_cast<const unsigned char*>(tail->data());
  std::int64_t eocd = -1;
  // Searched from the back: with no comment the first position tried is the right one. A file
  // shorter than 22 bytes starts with a negative index and falls through to the error.
  for (std::int64_t i = static_cast<std::int64_t>(tail_len) - 22; i >= 0; --i)
    if (le(t + i, 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (eocd < 0) return Fail("no end of central directory");
  std::uint64_t cd_size = le(t + eocd + 12, 4), cd_offset = le(t + eocd + 16, 4);
  // All ones in a 32-bit field means that the value is kept in the Zip64 end record, which is
  // found through the 20-byte locator just before the ordinary end record.
  if (cd_offset == 0xFFFFFFFF || cd_size == 0xFFFFFFFF) {  // Zip64
    std::uint64_t eocd_at = size - tail_len + static_cast<std::uint64_t>(eocd);
    auto loc = eocd_at >= 20 ? readAt(eocd_at - 20, 20) : std::nullopt;
    if (!loc) return Fail("no zip64 locator");
    const auto* l = reinterpret_cast<const unsigned char*>(loc->data());
    if (le(l, 4) != 0x07064b50) return Fail("no zip64 locator");
    auto rec = readAt(le(l + 8, 8), 56);
    if (!rec) return Fail("no zip64 end record");
    const auto* r = reinterpret_cast<const unsigned char*>(rec->data());
    cd_size = le(r + 40, 8);
    cd_offset = le(r + 48, 8);
  }
  auto cd = readAt(cd_offset, cd_size);
  if (!cd) return Fail("cannot read the central directory");
  auto* c = reinterpret_cast<unsigned char*>(cd->data());
  static const char zeros[4] = {0, 0, 0, 0};
  for (std::uint64_t i = 0; i + 46 <= cd_size;) {
    if (le(c + i, 4) != 0x02014b50) return Fail("damaged central directory");
    std::uint64_t name = le(c + i + 28, 2), extra = le(c + i + 30, 2), comment = le(c + i + 32, 2);
    std::uint64_t local = le(c + i + 42, 4);
    if (local == 0xFFFFFFFF) {  // the real offset is in the Zip64 extra field
      std::uint64_t e = i + 46 + name, end = e + extra;
      while (e + 4 <= end) {
        std::uint64_t id = le(c + e, 2), len = le(c + e + 2, 2);
        // The Zip64 field holds only the values whose 32-bit fields are all ones, sizes first.
        // With both sizes there, the offset is at e + 4 + 16; with neither, at e + 4.
        if (id == 0x0001) {
          std::uint64_t at = e + 4;
          if (le(c + i + 24, 4) == 0xFFFFFFFF) at += 8;  // uncompressed size
          if (le(c + i + 20, 4) == 0xFFFFFFFF) at += 8;  // compressed size
          if (at + 8 <= e + 4 + len) local = le(c + at, 8);
          break;
        }
        e += 4 + len;
      }
    }
    // Time and date are four adjacent bytes, at 12 here but at 10 in the local header, which lacks
    // the two-byte "version made by" field.
    std::memset(c + i + 12, 0, 4);
    if (::pwrite(fd, zeros, 4, static_cast<off_t>(local + 10)) != 4)
      return Fail(core::ErrnoText(errno));
    // The three variable parts follow the 46 fixed bytes: an entry "images/a.png" with no extra
    // field or comment takes 46 + 12 = 58.
    i += 46 + name + extra + comment;
  }
  if (::pwrite(fd, cd->data(), cd_size, static_cast<off_t>(cd_offset)) !=
      static_cast<ssize_t>(cd_size))
    return Fail(core::ErrnoText(errno));
  // Flushed before the caller's rename, so that the target's name does not come to stand for data
  // not yet on disk.
  if (::fsync(fd) != 0) return Fail(core::ErrnoText(errno));
  return {};
}

}  // namespace

std::vector<ArchiveFile> ListImageFiles(const fs::path& image_dir) {
  std::vector<ArchiveFile> out;
  listInto(image_dir, "images/", true, out);
  return out;
}

Result<> WriteArchive(const fs::path& target, const std::vector<ArchiveFile>& files,
                      const std::vector<std::pair<std::string, std::string>>& texts) {
  // Staying in the target's folder keeps the rename within one file system, where it replaces the
  // old file in a single step.
  fs::path temp = target;
  temp += ".tmp-" + core::RandomHex(6);
  // Creating the temporary file first reports an unwritable folder at once, before any
  // file is read.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return Fail(fmt::format("open {}: {}", target.string(), core::ErrnoText(errno)));
  ::close(fd);
  auto discard = [&temp] {
    std::error_code ec;
    fs::remove(temp, ec);
  };

  int code = 0;
  zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zipErrorText(&err);
    zip_error_fini(&err);
    discard();
    return Fail(fmt::format("create archive {}: {}", target.string(), text));
  }
  // For failures while `za` is open. A successful zip_close frees `za`, so the later steps call
  // discard alone.
  auto abandon = [&] {
    zip_discard(za);
    discard();
  };

  for (const auto& file : files) {
    // Checked now because libzip reads the file only at the close, where a failure would cost the
    // whole archive instead of one entry.
    if (!readableFile(file.path)) continue;  // vanished or unreadable: left out
    zip_source_t* src = zip_source_file(za, file.path.c_str(), 0, -1);
    if (!src) continue;
    zip_int64_t index = zip_file_add(za, file.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // A name already taken ends here. libzip takes over the source only when the add succeeds, so
    // it must be freed by hand.
    if (index < 0) {
      zip_source_free(src);
      continue;
    }
    settle(za, index);
  }
  for (const auto& [name, bytes] : texts) {
    // libzip reads the buffer at close time; `texts` outlives the close below.
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    zip_int64_t index = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // Copied before abandon, which frees the archive that owns the message.
      std::string text = zip_strerror(za);
      if (src) zip_source_free(src);
      abandon();
      return Fail(fmt::format("add {} to archive: {}", name, text));
    }
    settle(za, index);
  }

  if (zip_get_num_entries(za, 0) == 0) {
    // libzip would delete an empty archive instead of writing one.
    abandon();
    return Fail("archive would be empty");
  }
  // A failed close leaves `za` open, so it still has to be discarded.
  if (zip_close(za) != 0) {
    std::string text = zip_strerror(za);
    abandon();
    return Fail(fmt::format("write archive {}: {}", target.string(), text));
  }
  if (auto zeroed = zeroTimes(temp); !zeroed) {
    discard();
    return Fail(fmt::format("write archive {}: {}", target.string(), zeroed.error().Text()));
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    discard();
    return Fail(fmt::format("rename {}: {}", target.string(), ec.message()));
  }
  return {};
}

}  // namespace brishka::exchange
