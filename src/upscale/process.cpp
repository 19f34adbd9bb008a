/*
 * Runs one upscale job on a remote service, from reading the input file to storing the result.
 * ProcessUpscale submits the image as a form, polls the status route with the returned job ID
 * until the job ends, streams the result into a DownloadFile and hands the mapped bytes to the
 * image manager. A single context derived from the caller's carries the job's deadline through
 * every request and wait, and each request has its own timeout as well. Errors on that path go
 * through JobError, which tells the job's deadline from a stop of the application.
 */
#include "upscale/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "core/try.h"
#include "httpclient/http_client.h"

namespace brishka::upscale {
namespace {

using nlohmann::json;
namespace http = httpclient;

constexpr std::string_view kAPI = "/api/v1";

std::string TrimOneSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// An empty callback is allowed, and values are forced into 0 to 100.
void Report(const ProgressFn& progress, int value, const std::string& status) {
  if (progress) progress(std::clamp(value, 0, 100), status);
}

// A missing key and a value that is not a string both read as empty, so callers need only test for
// emptiness.
std::string Text(const json& j, std::string_view key) {
  const json* v = core::FindKey(j, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Whether `address` starts with a URL scheme ("file:", "ftp:", "http:").
bool HasScheme(const std::string& address, std::string* scheme) {
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return false;
  for (std::size_t i = 1; i < address.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (c == ':') {
      *scheme = address.substr(0, i);
      return true;
    }
    // Any other character before the colon means there is no scheme: "files/a:b" stops at the
    // slash and counts as a path.
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// "30 minutes", "1 minute", "90 seconds", "300 milliseconds".
std::string Describe(std::chrono::milliseconds d) {
  const auto count = d.count();
  const auto unit = [](long long n, const char* name) {
    return fmt::format("{} {}{}", n, name, n == 1 ? "" : "s");
  };
  // The largest unit that divides evenly wins: 90000 ms is no whole number of minutes and gives
  // "90 seconds". Zero is kept out of this branch and reads "0 seconds".
  if (count > 0 && count % 60000 == 0) return unit(count / 60000, "minute");
  if (count % 1000 == 0) return unit(count / 1000, "second");
  return unit(count, "millisecond");
}

// The job's deadline reads better than "context deadline exceeded".
Error JobError(const core::Context& job, const core::Context& app, const Timing& timing,
               Error err) {
  // The application's context is looked at first, because its end also ends the job's; an
  // application stop then keeps its own error instead of being reported as a slow job.
  if (!app.Err() && job.Err() && IsDeadlineExceeded(*job.Err()))
    return Error(fmt::format("upscale job did not finish within {}", Describe(timing.max_job)));
  return err;
}

// The result as it arrives, in a file without a name in the image folder (on the disk
// the image goes to, not in memory), read back through a mapping of it. A file system
// without unnamed files gets a temporary name that is removed at once.
class DownloadFile {
 public:
  static Result<DownloadFile> Create(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    DownloadFile f;
    // O_TMPFILE creates a file without a directory entry, so the kernel frees its space once the
    // descriptor and mapping are gone, even if the process dies.
    f.fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f.fd_ >= 0) return f;
    std::string name = (std::filesystem::path(folder) / "upscale-download.tmp-XXXXXX").string();
    // mkostemp replaces the six X characters in place, which is why the name is a modifiable
    // string.
    f.fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (f.fd_ < 0) return Fail(fmt::format("open {}: {}", folder, core::ErrnoText(errno)));
    ::unlink(name.c_str());
    return f;
  }
  // The source is left with -1 and null, so its destructor does not close the file or unmap the
  // memory that now belongs to the new object.
  DownloadFile(DownloadFile&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), map_(std::exchange(o.map_, nullptr)), size_(o.size_) {}
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile() {
    if (map_) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
  }

  // write() may take less than it was given: of a 100-byte chunk with 60 written, the remaining 40
  // go in the next round. An interrupted call is repeated, and a write of zero bytes is reported
  // as EIO so the loop cannot spin.
  Result<> Append(std::string_view chunk) {
    while (!chunk.empty()) {
      ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(fmt::format("write download file: {}", core::ErrnoText(n < 0 ? errno : EIO)));
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // What was written, valid while this object lives.
  Result<std::span<const std::uint8_t>> Map() {
    // Meant for one call after the last Append, since the size is measured here and map_ has room
    // for a single mapping.
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return Fail(fmt::format("stat download file: {}", core::ErrnoText(errno)));
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty download yields an empty span and leaves nothing
    // to unmap.
    if (size_ == 0) return std::span<const std::uint8_t>();
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return Fail(fmt::format("map download file: {}", core::ErrnoText(errno)));
    map_ = p;
    return std::span(static_cast<const std::uint8_t*>(p), size_);
  }

 private:
  DownloadFile() = default;
  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

struct StatusReply {
  std::string status, download_url, error;
  int progress = 0;
};

// Only text that does not parse or is not an object is an error; absent fields stay empty or 0,
// and the caller judges the status word.
Result<StatusReply> DecodeStatus(const std::string& body) {
  BRK_TRY_ASSIGN(auto j, core::Parse(body));
  if (!j.is_object()) return Fail("status is not a JSON object");
  StatusReply s;
  s.status = Text(j, "status");
  s.download_url = Text(j, "download_url");
  s.error = Text(j, "error");
  // Clamped while still a double, because converting one outside the range of int is undefined;
  // 99.7 becomes 99.
  if (const json* p = core::FindKey(j, "progress"); p && p->is_number())
    s.progress = static_cast<int>(std::clamp(p->get<double>(), 0.0, 100.0));
  return s;
}

}  // namespace

// "host/" becomes "host/api/v1", while an address that already contains "/api/v1" anywhere is
// returned as it is.
std::string APIAddress(const std::string& url) {
  if (url.find(kAPI) != std::string::npos) return url;
  return TrimOneSlash(url) + std::string(kAPI);
}

// Cuts at the first "/api/v1", so "host/base/api/v1" gives "host/base"; when it is absent, npos
// keeps the whole string.
std::string RootAddress(const std::string& api) {
  return TrimOneSlash(api.substr(0, api.find(kAPI)));
}

Result<std::string> DownloadAddress(const std::string& download_url, const std::string& id,
                                    const std::string& api) {
  // With no address from the service and the ID 7, this is "/api/v1/download/7", which is then
  // resolved below like a given path.
  std::string address = download_url.empty() ? std::string(kAPI) + "/download/" + id : download_url;
  if (address.starts_with("http://") || address.starts_with("https://")) return address;
  std::string scheme;
  if (HasScheme(address, &scheme))
    return Fail(fmt::format("refusing download address with scheme \"{}\"", scheme));
  // Such a path already holds the API prefix, so it is joined to the root; joining it to api would
  // repeat the prefix. Other paths go under api: "/files/a.png" becomes "host/api/v1/files/a.png".
  if (address.starts_with(kAPI)) return RootAddress(api) + address;
  if (address.starts_with("/")) address.erase(0, 1);
  return api + "/" + address;
}

Result<imaging::SavedImage> ProcessUpscale(const core::Context& appCtx, imaging::Manager& images,
                                           const Job& job, const ProgressFn& progress,
                                           const Timing& timing) {
  std::error_code ec;
  // The error code separates a failed check, such as a denied folder, from a file that is simply
  // absent.
  if (!std::filesystem::exists(job.input_path, ec) || ec)
    return Fail(fmt::format("input file not found: {}",
                            ec ? ec.message() : "no such file " + job.input_path));
  std::ifstream in(job.input_path, std::ios::binary);
  if (!in) return Fail(fmt::format("failed to open input file: cannot read {}", job.input_path));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return Fail("failed to copy file content: read error");

  // The job's time starts once the input has been read and covers submitting, polling and
  // downloading.
  const core::Context ctx = core::Context::WithTimeout(appCtx, timing.max_job);
  const auto fail = [&](Error err) -> Result<imaging::SavedImage> {
    return std::unexpected(JobError(ctx, appCtx, timing, std::move(err)));
  };

  const std::string api = APIAddress(job.url);
  http::Request submit;
  submit.method = "POST";
  submit.url = api + "/upscale";
  submit.timeout = timing.submit;
  submit.body_cap = 1 << 20;  // a reply, or the text of a refusal; never an image
  submit.form = {
      {"image", content.str(), std::filesystem::path(job.input_path).filename().string(),
       "application/octet-stream"},
      {"scale", std::to_string(job.scale), "", ""},
      {"model_name", job.model, "", ""},
  };
  Report(progress, 0, "submitting");
  auto submitted = http::Do(submit, ctx);
  if (!submitted) {
    if (submitted.error().stage == http::Stage::kBuild)
      return fail(Wrap("failed to create request", submitted.error().error));
    return fail(Wrap("upscale request failed", submitted.error().error));
  }
  // The status is judged before body_error, so a refusal is reported as such even when its text
  // arrived incomplete.
  if (submitted->status != 200 && submitted->status != 202)
    return fail(Error(fmt::format("upscale submission failed with status {}: {}", submitted->status,
                                  submitted->body)));
  if (submitted->body_error)
    return fail(Wrap("failed to decode submission response", *submitted->body_error));
  auto reply = core::Parse(submitted->body);
  if (!reply) return fail(Wrap("failed to decode submission response", reply.error()));
  if (!reply->is_object())
    return fail(Error("failed to decode submission response: not a JSON object"));
  // Accepts only the JSON value true together with a non-empty job ID; 1 or "true" counts as a
  // rejection.
  const json* success = core::FindKey(*reply, "success");
  const std::string id = Text(*reply, "job_id");
  if (!success || !success->is_boolean() || !success->get<bool>() || id.empty())
    return fail(Error(fmt::format("upscale service rejected job: {}", Text(*reply, "error"))));

  StatusReply done;
  for (;;) {
    // Waiting comes first in each round, so every continue below, including those after errors, is
    // spaced by the poll interval. A true result means the context ended during the wait.
    if (ctx.WaitFor(timing.poll)) return fail(*ctx.Err());
    http::Request status;
    status.url = api + "/status/" + id;
    status.timeout = timing.status;
    status.body_cap = 1 << 20;
    auto answer = http::Do(status, ctx);
    if (!answer) {
      if (answer.error().stage == http::Stage::kBuild)
        return fail(Wrap("failed to create status request", answer.error().error));
      // A request that failed because the context ended must end the job. Other failures are
      // logged and tried again, with the job's deadline as the bound.
      if (ctx.Err()) return fail(*ctx.Err());
      spdlog::error("Status check failed: {}", answer.error().error.Text());
      continue;
    }
    if (ctx.Err()) return fail(*ctx.Err());
    auto s = answer->body_error ? Result<StatusReply>(std::unexpected(*answer->body_error))
                                : DecodeStatus(answer->body);
    if (!s) {
      spdlog::error("Failed to decode status: {}", s.error().Text());
      continue;
    }
    Report(progress, s->progress, s->status);
    // Still under way, so poll again. A status word not known here also leads to another round,
    // after a warning.
    if (s->status == "pending" || s->status == "queued" || s->status == "processing") continue;
    if (s->status == "failed") return fail(Error(fmt::format("upscale job failed: {}", s->error)));
    if (s->status == "cancelled" || s->status == "canceled")
      return fail(Error("upscale job was cancelled by the service"));
    if (s->status == "completed") {
      done = *s;
      break;
    }
    spdlog::warn("Unknown job status: {}", s->status);
  }

  auto address = DownloadAddress(done.download_url, id, api);
  if (!address) return fail(Wrap("failed to create download request", address.error()));
  Report(progress, 100, "downloading");
  http::Request download;
  download.url = *address;
  download.timeout = timing.download;
  download.body_cap = timing.download_cap;
  // Created before the request, so that each chunk can be written as it arrives and a folder that
  // cannot be used is noticed before the transfer.
  auto file = DownloadFile::Create(images.GetImageDir());
  if (!file) return fail(Wrap("failed to create download file", file.error()));
  auto result = http::StreamBody(download, ctx, [&](std::string_view chunk) { return file->Append(chunk); });
  if (!result) {
    if (result.error().stage == http::Stage::kBuild)
      return fail(Wrap("failed to create download request", result.error().error));
    return fail(Wrap("download request failed", result.error().error));
  }
  // Status and body_error are both checked before the file is mapped, so a refused or broken-off
  // reply is not saved as an image.
  if (result->status != 200)
    return fail(Error(fmt::format("download failed with status {}", result->status)));
  if (result->body_error) return fail(Wrap("failed to read downloaded data", *result->body_error));
  auto bytes = file->Map();
  if (!bytes) return fail(Wrap("failed to read downloaded data", bytes.error()));

  Report(progress, 100, "saving");
  // The bytes are a view into the mapping, so file has to stay alive until this call returns.
  auto saved = images.SaveImageBytes(*bytes, job.prompt, job.model, job.format, job.tags, job.sign);
  // Does not go through fail: a deadline that passes during saving would otherwise replace the
  // real reason.
  if (!saved) return FailWrap("failed to save upscaled image", saved.error());
  return *saved;
}

}  // namespace brishka::upscale
