/*
 * Sends an HTTP request through libcurl and returns the answer, its body collected, handed over in
 * chunks or split into lines. Do, StreamBody and StreamLines are thin entries into Run, which
 * checks the request, sets up an easy handle and drives it in a loop that also watches the
 * Context. A Transfer on Run's stack links that loop with the curl callbacks: OnHeader and OnBody
 * fill it and end the exchange by returning 0 after noting why. Run turns curl's result and those
 * notes into a Response or a Failure. Calls share only the pool of idle multi handles.
 */
#include "httpclient/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include "core/strings.h"

namespace brishka::httpclient {
namespace {

constexpr int kPollMs = 50;  // longest wait before an ended Context is noticed
constexpr std::size_t kPoolSize = 4;

// curl_global_init must have run before the other curl calls; call_once makes concurrent first
// requests wait for it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Multi handles own curl's connection cache. Idle ones are kept for GET requests so a
// polled server is not reconnected every time.
class MultiPool {
 public:
  ~MultiPool() {
    for (CURLM* m : idle_) curl_multi_cleanup(m);
  }
  // Hands out the handle given back last, or a new one when none is idle. The caller owns it until
  // Give; null means curl could not create one.
  CURLM* Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void Give(CURLM* m) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kPoolSize) {
        idle_.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

 private:
  std::mutex mu_;
  std::vector<CURLM*> idle_;  // guarded by mu_
};

MultiPool& Pool() {
  static MultiPool pool;
  return pool;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Everything the callbacks share with the transfer loop. Lives on the caller's stack.
struct Transfer {
  const Request* request = nullptr;
  const core::Context* ctx = nullptr;
  const StatusHandler* on_status = nullptr;
  const LineHandler* on_line = nullptr;  // null: whole-body read
  const ChunkHandler* on_chunk = nullptr;  // set: the body is handed over, not kept
  std::size_t received = 0;                // body bytes so far

  Response response;
  bool headers_done = false;            // the final answer's headers have all arrived
  bool stopped = false;                 // the caller ended the exchange on purpose
  std::optional<std::string> overflow;  // why the body read was ended by us
  std::string pending;                  // partial line of a line stream
};

// A CR or LF would end the header line early and start another; a NUL would cut the text short
// where it is passed to curl as a C string.
bool ValidHeaderText(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Large answers (images in base64) are received into one buffer of the announced size
// instead of one that is copied as it doubles. An answer that announces more than we
// would accept is refused before its body is read: false, with the reason set. A line
// stream is one body too when it announces its length (a server that answers at once
// instead of streaming); streams proper come chunked and announce none.
bool TakeAnnouncedLength(Transfer* t) {
  for (const auto& [name, value] : t->response.headers) {
    if (!core::EqualFold(name, "content-length")) continue;
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // A length that does not parse is treated as none announced; OnBody still applies its limits.
    if (ec != std::errc()) return true;
    if (length > t->request->body_cap) {
      t->overflow = fmt::format("response body larger than {} bytes", t->request->body_cap);
      return false;
    }
    if (!t->on_chunk && !t->on_line) t->response.body.reserve(length);
    return true;
  }
  return true;
}

// curl calls this once per header line, line break included. Returning less than the given size
// makes curl fail the transfer with a write error, which Run interprets through stopped and
// overflow.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer may have come before.
    auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        status = status * 10 + (line[i] - '0');
    }
    t->response.status = status;
    t->response.headers.clear();
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (t->response.status >= 200) {
      // Set before the length check, so that a refused answer still counts as received: Run then
      // returns its status and headers with body_error instead of a Failure.
      t->headers_done = true;
      if (!TakeAnnouncedLength(t)) return 0;
      if (t->on_status && *t->on_status && !(*t->on_status)(t->response.status)) {
        t->stopped = true;
        return 0;  // ends the transfer; not reported as an error
      }
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// Strips one trailing CR, so CRLF and LF streams give the same lines. The view is good only during
// the call, since it may point into curl's buffer.
bool DeliverLine(Transfer* t, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!(*t->on_line)(line)) {
    t->stopped = true;
    return false;
  }
  return true;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
  if (!t->on_line) {
    // Checked before the bytes are taken: with a cap of 10 and 6 bytes received, 4 more pass and 5
    // are refused.
    if (t->received + chunk.size() > t->request->body_cap) {
      t->overflow = fmt::format("response body larger than {} bytes", t->request->body_cap);
      return 0;
    }
    t->received += chunk.size();
    if (!t->on_chunk) {
      t->response.body.append(chunk);
      return chunk.size();
    }
    if (auto taken = (*t->on_chunk)(chunk); !taken) {
      t->overflow = taken.error().Text();
      return 0;
    }
    return chunk.size();
  }
  // Splits at line feeds and keeps the rest for the next call: "ab" and then "c\nd" delivers "abc"
  // and leaves "d" pending.
  while (!chunk.empty()) {
    auto nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      if (t->pending.size() + chunk.size() > t->request->line_cap) {
        t->overflow = fmt::format("line longer than {} bytes", t->request->line_cap);
        return 0;
      }
      t->pending.append(chunk);
      break;
    }
    std::string_view piece = chunk.substr(0, nl);
    chunk.remove_prefix(nl + 1);
    bool ok;
    if (t->pending.empty()) {
      std::string_view line = piece;
      // The CR of a CRLF is not counted: with a cap of 5, "hello" plus CR has 6 bytes and passes.
      if (line.size() > t->request->line_cap + (line.ends_with('\r') ? 1 : 0)) {
        t->overflow = fmt::format("line longer than {} bytes", t->request->line_cap);
        return 0;
      }
      ok = DeliverLine(t, line);
    } else {
      t->pending.append(piece);
      if (t->pending.size() > t->request->line_cap + (t->pending.ends_with('\r') ? 1 : 0)) {
        t->overflow = fmt::format("line longer than {} bytes", t->request->line_cap);
        return 0;
      }
      // Emptied before the handler runs; clear() is needed because the content of a moved-from
      // string is unspecified.
      std::string line = std::move(t->pending);
      t->pending.clear();
      ok = DeliverLine(t, line);
    }
    if (!ok) return 0;
  }
  return size * n;
}

// A non-zero result aborts the transfer with CURLE_ABORTED_BY_CALLBACK, so an ended Context is
// noticed inside curl_multi_perform too.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

// Matching hosts are reached without a proxy. curl returns an IPv6 host in brackets, so [::1] is
// reduced to ::1 before comparing.
bool IsLoopbackHost(std::string host) {
  host = core::AsciiLower(host);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
         host == "::1";
}

std::string UpperMethod(std::string m) {
  std::transform(m.begin(), m.end(), m.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return m;
}

Failure BuildFailure(std::string text) { return Failure{Stage::kBuild, Error(std::move(text))}; }

// Returns a Failure only when the final headers have not arrived; a break after that gives the
// Response with body_error set, so callers have to check both. At most one of on_line and on_chunk
// should be set, as OnBody looks at on_line first.
Outcome<Response> Run(const Request& req, const core::Context& ctx, const StatusHandler* on_status,
                      const LineHandler* on_line, const ChunkHandler* on_chunk = nullptr) {
  GlobalInit();
  const std::string method = UpperMethod(req.method);
  if (method.empty() || !ValidHeaderText(method) || method.find(' ') != std::string::npos)
    return std::unexpected(BuildFailure(fmt::format("invalid method \"{}\"", req.method)));

  // Parse the URL first so a bad one is refused before anything is sent.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, req.url.c_str(), 0); uc != CURLUE_OK)
    return std::unexpected(
        BuildFailure(fmt::format("invalid URL \"{}\": {}", req.url, curl_url_strerror(uc))));
  std::string scheme, host;
  {
    char* part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
    curl_free(part);
  }
  scheme = core::AsciiLower(scheme);
  if (scheme != "http" && scheme != "https")
    return std::unexpected(BuildFailure(fmt::format("unsupported protocol scheme \"{}\"", scheme)));
  if (host.empty())
    return std::unexpected(BuildFailure(fmt::format("no host in URL \"{}\"", req.url)));

  const std::string prefix = fmt::format("{} \"{}\"", method, req.url);

  if (ctx.Done()) return std::unexpected(Failure{Stage::kSend, Wrap(prefix, *ctx.Err())});

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(BuildFailure("cannot create a transfer handle"));
  CURL* e = easy.get();

  // Headers exactly as asked: blank out curl's defaults unless the caller set them.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) {
    // Appending returns the list's head, which stays the same once the list exists.
    if (curl_slist* head = curl_slist_append(headers.get(), line.c_str()); head != headers.get()) {
      (void)headers.release();
      headers.reset(head);
    }
  };
  bool has_accept = false, has_expect = false, has_type = false;
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || !ValidHeaderText(name) || !ValidHeaderText(value) ||
        name.find(':') != std::string::npos)
      return std::unexpected(BuildFailure(fmt::format("invalid header \"{}\"", name)));
    has_accept |= core::EqualFold(name, "Accept");
    has_expect |= core::EqualFold(name, "Expect");
    has_type |= core::EqualFold(name, "Content-Type");
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_accept) add("Accept:");
  // Without this curl may send Expect: 100-continue with a larger body and wait for the server's
  // go-ahead.
  if (!has_expect) add("Expect:");
  // For a form the header must be left to curl, which writes the multipart boundary into it.
  if (!has_type && req.form.empty()) add("Content-Type:");

  Transfer t;
  t.request = &req;
  t.ctx = &ctx;
  t.on_status = on_status;
  t.on_line = on_line;
  t.on_chunk = on_chunk;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_CURLU, url.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed (below); should that ever change, none may lead to a
  // local file or another protocol.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // curl takes 0 as no timeout at all, so the smallest value passed is 1 ms.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, req.timeout.count())));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Without this curl never calls OnProgress.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  if (IsLoopbackHost(host)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!req.form.empty()) {
    mime.reset(curl_mime_init(e));
    for (const auto& p : req.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.value.data(), p.value.size());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (req.body) {
    // The explicit size lets the body contain NUL bytes. curl does not copy it, so req.body must
    // stay unchanged until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    // Without a given empty body curl would read one through its read callback, by default from
    // stdin.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const bool reusable = method == "GET" || method == "HEAD";
  // Only GET and HEAD use pooled connections; for other methods a new multi handle and
  // FORBID_REUSE give each request its own connection, closed afterwards.
  if (!reusable) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);

  CURLM* multi = reusable ? Pool().Take() : curl_multi_init();
  if (!multi) return std::unexpected(BuildFailure("cannot create a transfer handle"));
  curl_multi_add_handle(multi, e);

  CURLcode result = CURLE_OK;
  bool ctx_ended = false;
  bool finished = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.Done()) {
      ctx_ended = true;
      break;
    }
    // Sleeps until there is socket activity, at most kPollMs, so an ended Context is seen by the
    // check above within about that time.
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  // The easy handle is freed when Run returns, so the multi handle must let go of it before it
  // goes to the pool or is cleaned up.
  curl_multi_remove_handle(multi, e);
  // Only a handle whose transfer ended well goes back; after an abort or error it is dropped with
  // its connections.
  if (reusable && !ctx_ended && result == CURLE_OK)
    Pool().Give(multi);
  else
    curl_multi_cleanup(multi);

  // The abort came from OnProgress, so it is reported as the Context's error rather than curl's.
  if (!ctx_ended && result == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) ctx_ended = true;

  // A caller who stopped on purpose gets a normal Response, although curl reports a write error.
  if (!ctx_ended && (result == CURLE_OK || t.stopped)) {
    // A stream may end without a final line feed; the rest is then the last line. After an error
    // it is not delivered, as it may be cut off.
    if (on_line && !t.stopped && !t.pending.empty()) {
      std::string last = std::move(t.pending);
      DeliverLine(&t, last);
    }
    return std::move(t.response);
  }

  Error err = ctx_ended ? Wrap(prefix, *ctx.Err())
              : t.overflow
                  ? Wrap(prefix, Error(*t.overflow))
                  : Wrap(prefix, Error(errbuf[0] ? std::string(errbuf)
                                                 : std::string(curl_easy_strerror(result))));
  if (!t.headers_done) return std::unexpected(Failure{Stage::kSend, std::move(err)});
  t.response.body_error = std::move(err);
  return std::move(t.response);
}

}  // namespace

// The first match wins when a header occurs several times; nullopt means absent, which differs
// from an empty value.
std::optional<std::string> Response::HeaderValue(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (core::EqualFold(n, name)) return v;
  return std::nullopt;
}

Outcome<Response> Do(const Request& request, const core::Context& ctx) {
  return Run(request, ctx, nullptr, nullptr);
}

// response.body stays empty here. An error from on_chunk ends the transfer and comes back as
// body_error.
Outcome<Response> StreamBody(const Request& request, const core::Context& ctx,
                             const ChunkHandler& on_chunk) {
  return Run(request, ctx, nullptr, nullptr, &on_chunk);
}

// on_status may be empty, on_line has to be callable. body_cap applies only to an announced
// length, while line_cap limits each line of the stream.
Outcome<Response> StreamLines(const Request& request, const core::Context& ctx,
                              const StatusHandler& on_status, const LineHandler& on_line) {
  return Run(request, ctx, &on_status, &on_line);
}

}  // namespace brishka::httpclient
