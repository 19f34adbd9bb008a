/*
 * Builds the HTTP answer for one file. ServeFile reads the file whole into a snapshot, and
 * AnswerWithFile turns that snapshot into headers, status and body. The modification time and the
 * bytes come from the same open descriptor, so replacing the path in between cannot mix two files.
 */
#include "server/file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <span>

#include "core/files.h"
#include "core/strings.h"
#include "core/try.h"
#include "imaging/codec.h"

namespace brishka::server {
namespace {

// Indexed by tm_wday, which counts from Sunday as 0. Fixed English names keep the dates
// independent of the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A missing header and an empty one look the same to the callers, which skip both.
std::string Header(const shell::HttpRequest& req, const std::string& name) {
  auto it = req.headers.find(name);
  return it == req.headers.end() ? std::string() : it->second;
}

// Parses "Sun, 06 Nov 1994 08:49:37 GMT"; -1 when it is not that form.
std::int64_t ParseHttpDate(const std::string& text) {
  char day[4] = {}, mon[4] = {};
  int d, y, hh, mm, ss;
  // All seven fields must convert. "Sunday, 06-Nov-94" stops after "Sun", where a comma is
  // expected, and gives -1.
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day, &d, mon, &y, &hh, &mm, &ss) != 7)
    return -1;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(mon, kMonths[i]) == 0) month = i;
  if (month < 0) return -1;
  std::tm t{};
  // tm_year counts from 1900, so 1994 is stored as 94. timegm reads the fields as UTC, where
  // mktime would apply the local zone.
  t.tm_year = y - 1900, t.tm_mon = month, t.tm_mday = d, t.tm_hour = hh, t.tm_min = mm, t.tm_sec = ss;
  return timegm(&t);
}

// Looks for `etag`, quotes included, in a comma-separated list, ignoring weak marks. With the
// header `"a-1", W/"b-2"` and the etag `"b-2"`, the first piece differs and the second matches
// once its space and "W/" are dropped.
bool EtagMatches(const std::string& header, const std::string& etag) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(',', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view tag(header.data() + pos, end - pos);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::string HttpDate(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm g{};
  gmtime_r(&t, &g);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[g.tm_wday], g.tm_mday,
                     kMonths[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
}

// A known extension decides without a look at the data, so "x.JPG" is image/jpeg whatever it
// holds. The bytes are examined only for other extensions.
std::string ContentTypeFor(const std::filesystem::path& path, std::string_view data) {
  const std::string ext = core::AsciiLower(path.extension().string());
  static const std::pair<const char*, const char*> kTypes[] = {
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".webp", "image/webp"}, {".gif", "image/gif"}, {".bmp", "image/bmp"},
      {".tif", "image/tiff"}, {".tiff", "image/tiff"}};
  for (auto [e, type] : kTypes)
    if (ext == e) return type;
  auto sniffed = imaging::MimeType(imaging::SniffFormat(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
  return sniffed.empty() ? "application/octet-stream" : std::string(sniffed);
}

void PlainError(shell::HttpResponse& res, int status, std::string_view message) {
  res.status = status;
  res.content_type = "text/plain; charset=utf-8";
  res.body = std::string(message) + "\n";
}

Result<FileSnapshot> ReadRegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the S_ISREG check
  // below can refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path.string(), core::ErrnoText(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  FileSnapshot file;
  if (::fstat(fd, &file.st) != 0) return Fail(fmt::format("stat {}: {}", path.string(), core::ErrnoText(errno)));
  if (!S_ISREG(file.st.st_mode)) return Fail(fmt::format("{} is not a file", path.string()));
  file.data.resize(static_cast<std::size_t>(file.st.st_size));
  std::size_t got = 0;
  while (got < file.data.size()) {
    // A read may return fewer bytes than asked for, so each pass continues at `got`. Bytes
    // appended after the fstat are not picked up.
    ssize_t n = ::read(fd, file.data.data() + got, file.data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(fmt::format("read {}: {}", path.string(), core::ErrnoText(errno)));
    if (n == 0) break;  // cut short while we read: serve what is there
    got += static_cast<std::size_t>(n);
  }
  file.data.resize(got);
  return file;
}

void AnswerWithFile(FileSnapshot file, const std::filesystem::path& path, const shell::HttpRequest& req,
                    shell::HttpResponse& res, std::string_view cache_control) {
  const struct stat& st = file.st;
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Size and modification time in hex: 255 bytes changed exactly one second after the epoch give
  // "ff-3b9aca00".
  const std::string etag = fmt::format("\"{:x}-{:x}\"", file.data.size(), mtime_ns);
  const std::string modified = HttpDate(st.st_mtim.tv_sec);
  // These headers are set before the 304 branch, so that answer carries them too.
  res.headers.emplace_back("Cache-Control", std::string(cache_control));
  res.headers.emplace_back("ETag", etag);
  res.headers.emplace_back("Last-Modified", modified);
  res.headers.emplace_back("Accept-Ranges", "bytes");

  bool not_modified = false;
  // If-None-Match takes precedence: the date is consulted only when that header is absent or
  // empty.
  if (auto inm = Header(req, "if-none-match"); !inm.empty()) {
    not_modified = EtagMatches(inm, etag);
  } else if (auto ims = Header(req, "if-modified-since"); !ims.empty()) {
    std::int64_t since = ParseHttpDate(ims);
    // Whole seconds are compared because the header carries no fraction. An unparsable date gives
    // -1, and the file is sent in full.
    not_modified = since >= 0 && st.st_mtim.tv_sec <= since;
  }
  if (not_modified) {
    res.status = 304;
    res.body.clear();
    return;
  }
  res.content_type = ContentTypeFor(path, file.data);
  // The move empties the snapshot, so the ETag and the content type have to be worked out before
  // it.
  res.body = std::move(file.data);
  // The bridge cuts the body to the requested range; the status is ours to set.
  res.status = req.headers.contains("range") ? 206 : 200;
}

// `res` is written only after the read has succeeded, so on failure the caller can still fill in
// its own error.
Result<> ServeFile(const std::filesystem::path& path, const shell::HttpRequest& req,
                   shell::HttpResponse& res, std::string_view cache_control) {
  BRK_TRY_ASSIGN(auto file, ReadRegularFile(path));
  AnswerWithFile(std::move(file), path, req, res, cache_control);
  return {};
}

}  // namespace brishka::server
