/*
 * Runs a real HTTP server on the loopback address, with scripted misbehaviour wrapped around the
 * answers of a subclass. Each request enters through Serve, which records it, takes at most one
 * fault for its path, checks the key, asks the subclass's Handle for a reply and passes that to
 * Send. Control paths branch off first and call the same public methods that C++ tests use.
 * Requests, faults, the key and the stop and release state share one mutex, and a condition
 * variable wakes sleeping or hanging handlers. A subclass must start the server last and stop it
 * first, because worker threads call its virtual methods.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace brishka::fakes {
namespace {

// Serve tests this prefix before anything else, so control requests also skip the faults and the
// key check.
constexpr const char* kControl = "/__fake/";

bool EqualFold(const std::string& a, const std::string& b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 127 can be,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Ports are stored in network byte order. Other address families, such as Unix sockets, give -1,
// which matches no real port.
int SockPort(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

// Shuts down the server-side sockets on `local_port` (of the peer on `remote_port`, or
// all when it is -1). httplib does not hand a handler its socket, so they are found by
// their ports; httplib's own reads and writes then fail and it closes them itself.
void ShutdownSockets(int local_port, int remote_port) {
  // Relies on Linux's /proc. Where it cannot be opened, no socket is shut down.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    // atoi turns "." and ".." into 0, so this test skips them together with the standard streams.
    if (fd <= 2) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    // Fails for the listening socket, which has no peer, so that one is left alone.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // A test client may live in this same process. With the server on 8080 and the client on
    // 50000, the server's end has local 8080 and peer 50000; the client's end has them reversed
    // and does not match.
    if (SockPort(local) == local_port && (remote_port == -1 || SockPort(peer) == remote_port)) {
      // Shut down but not closed: httplib still owns the descriptor, and closing it here could let
      // its number be reused under httplib.
      shutdown(fd, SHUT_RDWR);
      if (remote_port != -1) break;
    }
  }
  closedir(dir);
}

void DropConnection(const httplib::Request& req) {
  ShutdownSockets(req.local_port, req.remote_port);
}

// When the name is unknown the returned kind is only a filler, so callers must look at `ok` first.
FaultKind KindFromName(const std::string& name, bool& ok) {
  static const std::map<std::string, FaultKind> kinds = {
      {"status", FaultKind::kStatus},
      {"delay", FaultKind::kDelay},
      {"hang", FaultKind::kHang},
      {"drop", FaultKind::kDrop},
      {"drop_mid_body", FaultKind::kDropMidBody},
      {"truncate", FaultKind::kTruncate},
      {"slow_drip", FaultKind::kSlowDrip},
      {"garbage", FaultKind::kGarbage},
      {"huge", FaultKind::kHuge},
      {"invalid_base64", FaultKind::kInvalidBase64},
      {"done_no_image", FaultKind::kDoneNoImage},
      {"error_line", FaultKind::kErrorLine},
      {"invalid_lines", FaultKind::kInvalidLines},
      {"long_line", FaultKind::kLongLine},
      {"endless", FaultKind::kEndless},
  };
  auto it = kinds.find(name);
  ok = it != kinds.end();
  return ok ? it->second : FaultKind::kStatus;
}

// True for the kinds that Serve and Send carry out themselves. A kind not listed here is handed to
// the subclass's Handle, so a new transport kind must be added to this switch.
bool IsTransportKind(FaultKind k) {
  switch (k) {
    case FaultKind::kStatus:
    case FaultKind::kDelay:
    case FaultKind::kHang:
    case FaultKind::kDrop:
    case FaultKind::kDropMidBody:
    case FaultKind::kTruncate:
    case FaultKind::kSlowDrip:
    case FaultKind::kGarbage:
    case FaultKind::kHuge:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (EqualFold(n, name)) return v;
  return std::nullopt;
}

nlohmann::json RecordedRequest::Json() const {
  // Parsing with exceptions off yields a "discarded" value for bad input, which is turned into
  // null here so that callers never see it.
  return nlohmann::json::parse(body, nullptr, false).is_discarded()
             ? nlohmann::json()
             : nlohmann::json::parse(body, nullptr, false);
}

std::string OllamaError(const std::string& text) { return nlohmann::json{{"error", text}}.dump(); }

FakeServer::FakeServer() = default;

// The subclass part is already destroyed here, so its own Stop() must have ended all requests.
// This call then finds no server and returns.
FakeServer::~FakeServer() { Stop(); }

std::string FakeServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::Start(int port) {
  std::signal(SIGPIPE, SIG_IGN);
  server_ = std::make_unique<httplib::Server>();
  // A hanging, delayed or dripping request occupies a worker for its whole duration, so the pool
  // has to be larger than the number of such requests a test keeps open.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // 512 << 20 is 536870912 bytes, or 512 MiB.
  server_->set_payload_max_length(512u << 20);
  auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  // The pattern matches every path, so choosing a route is left to Serve and the subclass.
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Delete(".*", serve);
  server_->Patch(".*", serve);
  server_->Options(".*", serve);
  // Binding happens on the caller's thread, so the port is known and a failure can be thrown
  // before the listener thread exists.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0)
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1:" + std::to_string(port));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about a second (500 tries of 2 ms) for the listener to report that it runs, then
  // returns either way.
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void FakeServer::Stop() {
  // Makes a second call harmless, as when the subclass's destructor and then the base's both stop
  // the server.
  if (!server_) return;
  {
    // Setting the flag under the mutex keeps a waiter from testing it, missing the notification
    // and then sleeping on.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  // Idle keep-alive connections would hold the workers until their timeout.
  ShutdownSockets(port_, -1);
  // The listener thread uses server_, so it must be joined before the server is destroyed.
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeServer::RequestsTo(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeServer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void FakeServer::AddFault(const std::string& path, Fault fault) {
  std::lock_guard lock(mu_);
  // TakeFault uses the front of this list, so a fault without a limit hides those added after it
  // for the same path.
  faults_[path].push_back(std::move(fault));
}

void FakeServer::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// Each step locks mu_ for itself, since the mutex is not recursive. The reset is therefore not one
// atomic step, and the required key stays as it was.
void FakeServer::Reset() {
  ClearRequests();
  ClearFaults();
  ReleaseHangs();
  ResetServer();
}

void FakeServer::ReleaseHangs() {
  {
    std::lock_guard lock(mu_);
    // A counter needs no resetting, unlike a flag: a request that began hanging at 3 ends when it
    // sees 4, while one arriving later starts from 4 and hangs until the next release.
    ++release_generation_;
  }
  cv_.notify_all();
}

bool FakeServer::Configure(const nlohmann::json& settings) {
  if (!settings.is_object()) return false;
  // The common key is taken out of a copy, so the subclass sees only its own settings. An empty
  // object is accepted without asking it.
  nlohmann::json rest = settings;
  if (auto it = rest.find("required_key"); it != rest.end()) {
    if (!it->is_string()) return false;
    SetRequiredKey(it->get<std::string>());
    rest.erase(it);
  }
  return rest.empty() || ConfigureServer(rest);
}

void FakeServer::SetRequiredKey(std::string key) {
  std::lock_guard lock(mu_);
  required_key_ = std::move(key);
}

Reply FakeServer::Unauthorized() const {
  Reply r;
  r.status = 401;
  r.body = OllamaError("unauthorized");
  return r;
}

bool FakeServer::SleepFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  // The result is the predicate's value, so a timeout gives false. ReleaseHangs also notifies this
  // variable, but the predicate is still false then and the wait goes on. The caller must not hold
  // mu_.
  return cv_.wait_for(lock, d, [this] { return stopping_; });
}

bool FakeServer::Stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

std::optional<Fault> FakeServer::TakeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = faults_.find(path);
  if (it == faults_.end() || it->second.empty()) {
    it = std::find_if(faults_.begin(), faults_.end(), [&](const auto& entry) {
      const std::string& pattern = entry.first;
      return !entry.second.empty() && pattern.ends_with('*') &&
             path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
    });
    if (it == faults_.end()) return std::nullopt;
  }
  Fault f = it->second.front();
  // With times 2, the first request leaves 1 and the second leaves 0, which removes the fault. The
  // copy above is taken first because the erase destroys the original. A negative count is never
  // lowered.
  if (it->second.front().times > 0 && --it->second.front().times == 0)
    it->second.erase(it->second.begin());
  return f;
}

void FakeServer::Serve(const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with(kControl)) return Control(req, res);

  RecordedRequest rec;
  rec.received = std::chrono::steady_clock::now();
  rec.method = req.method;
  rec.path = req.path;
  if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
  for (const auto& [n, v] : req.headers)
    // httplib adds the socket's addresses as pseudo headers; they were never sent.
    if (n != "REMOTE_ADDR" && n != "REMOTE_PORT" && n != "LOCAL_ADDR" && n != "LOCAL_PORT")
      rec.headers.emplace_back(n, v);
  rec.body = req.body;
  for (const auto& [name, f] : req.files)
    rec.form.push_back({f.name, f.filename, f.content_type, f.content});
  std::string key;
  {
    std::lock_guard lock(mu_);
    // Recording comes before faults and the key check, so dropped and refused requests are listed
    // too.
    requests_.push_back(rec);
    key = required_key_;
  }

  // Taken before the key check, so a request that ends in 401 still uses up one of the fault's
  // times.
  std::optional<Fault> fault = TakeFault(req.path);
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kStatus: {
        Reply r;
        r.status = fault->status;
        r.body = fault->body;
        r.content_type = fault->content_type;
        r.headers = fault->headers;
        return Send(std::move(r), std::nullopt, res);
      }
      case FaultKind::kDrop:
        DropConnection(req);
        return;
      case FaultKind::kHang: {
        std::unique_lock lock(mu_);
        // Read under the same lock the wait uses, so no release can slip in between. Release, stop
        // and the two-minute limit all end in a dropped connection.
        const auto gen = release_generation_;
        cv_.wait_for(lock, std::chrono::minutes(2),
                     [&] { return stopping_ || release_generation_ != gen; });
        lock.unlock();
        DropConnection(req);
        return;
      }
      case FaultKind::kDelay:
        if (SleepFor(fault->delay)) return DropConnection(req);
        break;
      case FaultKind::kGarbage: {
        Reply r;
        r.body = "<html><body>502 Bad Gateway</body></html>\x01\x02 not json";
        return Send(std::move(r), std::nullopt, res);
      }
      case FaultKind::kHuge: {
        const std::size_t size = fault->size;
        res.status = 200;
        // httplib calls this repeatedly with the offset reached so far, so a huge body never sits
        // in memory. For size 20, the first call writes the 11-byte prefix and the second 9 bytes
        // of filler.
        res.set_content_provider(
            size, "application/json",
            [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              static const std::string prefix = "{\"models\":\"";
              static const std::string filler(64 << 10, 'x');
              if (offset < prefix.size())
                return sink.write(prefix.data() + offset,
                                  std::min(prefix.size() - offset, size - offset));
              return sink.write(filler.data(), std::min(filler.size(), size - offset));
            });
        return;
      }
      default:
        break;
    }
  }

  if (!key.empty() && rec.Header("Authorization") != "Bearer " + key)
    return Send(Unauthorized(), std::nullopt, res);

  // Points into the local `fault`, so Handle must not keep it after returning.
  const Fault* route_fault = fault && !IsTransportKind(fault->kind) ? &*fault : nullptr;
  Reply reply = Handle(rec, route_fault);
  std::optional<Fault> delivery;
  if (fault && (fault->kind == FaultKind::kDropMidBody || fault->kind == FaultKind::kTruncate ||
                fault->kind == FaultKind::kSlowDrip))
    delivery = fault;
  Send(std::move(reply), delivery, res);
}

void FakeServer::Send(Reply reply, const std::optional<Fault>& delivery, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [n, v] : reply.headers) res.set_header(n, v);

  // A dripped stream is joined into one body and cut again by bytes, so its own interval and
  // endless setting no longer apply.
  if (delivery && delivery->kind == FaultKind::kSlowDrip && reply.stream) {
    for (const auto& c : reply.chunks) reply.body += c;
    reply.chunks.clear();
    reply.stream = false;
  }
  if (delivery && !reply.stream) {
    // The providers run after Send has returned, so the body must be owned by the lambdas.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const Fault f = *delivery;
    if (f.kind == FaultKind::kSlowDrip) {
      // A piece of 0 would never advance the loop below.
      const std::size_t piece = f.size ? f.size : 1;
      res.set_chunked_content_provider(
          reply.content_type, [this, body, piece, f](std::size_t, httplib::DataSink& sink) {
            // A 10-byte body with pieces of 4 goes out as 4, 4 and 2 bytes.
            for (std::size_t at = 0; at < body->size(); at += piece) {
              if (!sink.write(body->data() + at, std::min(piece, body->size() - at))) return false;
              if (SleepFor(f.delay)) return false;
            }
            sink.done();
            return true;
          });
      return;
    }
    // Cut short: the full length is announced, then part of it is sent.
    const std::size_t send = f.kind == FaultKind::kTruncate && f.size
                                 ? std::min(f.size, body->size())
                                 : body->size() / 2;
    // For a 10-byte body, kTruncate with size 3 sends 3 bytes; with size 0, or for kDropMidBody,
    // it sends 5.
    res.set_content_provider(
        body->size(), reply.content_type,
        [body, send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset >= send) return false;
          // The result is false even after a good write, which makes httplib give up the response
          // and close the connection short of the announced length.
          return sink.write(body->data() + offset, send - offset) && false;
        });
    return;
  }

  if (!reply.stream) {
    res.set_content(reply.body, reply.content_type);
    return;
  }
  auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
  const auto interval = reply.interval;
  const bool endless = reply.endless;
  // Slow drip was turned into a plain body above, so this means kDropMidBody or kTruncate. Both
  // cut a stream by chunks and ignore the fault's size.
  const bool drop_mid = delivery.has_value();
  res.set_chunked_content_provider(reply.content_type, [this, chunks, interval, endless, drop_mid](
                                                           std::size_t, httplib::DataSink& sink) {
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      if (i > 0 && interval.count() > 0 && SleepFor(interval)) return false;
      // Needed for streams without an interval, which never reach SleepFor.
      if (Stopping()) return false;
      // Of 5 chunks, 2 are sent.
      if (drop_mid && i >= chunks->size() / 2) return false;
      if (!sink.write((*chunks)[i].data(), (*chunks)[i].size())) return false;
    }
    while (endless && !chunks->empty()) {
      // The minimum of 1 ms keeps an interval of 0 from spinning. The loop ends when the server
      // stops or a write fails.
      if (SleepFor(std::max(interval, std::chrono::milliseconds(1)))) return false;
      if (!sink.write(chunks->back().data(), chunks->back().size())) return false;
    }
    // Sends the closing chunk. The early returns leave it out, so the client can tell that the
    // stream was cut.
    sink.done();
    return true;
  });
}

void FakeServer::Control(const httplib::Request& req, httplib::Response& res) {
  const std::string what = req.path.substr(std::string(kControl).size());
  // An empty body counts as {}, so reset and release can be posted without one.
  auto body = nlohmann::json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  auto ok = [&] { res.set_content("{\"ok\":true}", "application/json"); };
  auto bad = [&](const std::string& why) {
    res.status = 400;
    res.set_content(OllamaError(why), "application/json");
  };
  if (what == "requests" && req.method == "GET") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : Requests()) {
      nlohmann::json headers = nlohmann::json::array();
      // Each header becomes a two-element array, which keeps repeated names that an object would
      // merge.
      for (const auto& [n, v] : r.headers) headers.push_back({n, v});
      list.push_back({{"method", r.method},
                      {"path", r.path},
                      {"query", r.query},
                      {"headers", headers},
                      {"body", r.body}});
    }
    return res.set_content(list.dump(), "application/json");
  }
  if (what == "state" && req.method == "GET") return res.set_content(State().dump(), "application/json");
  if (req.method != "POST") return bad("unknown control request");
  if (body.is_discarded() || !body.is_object()) return bad("body must be a JSON object");
  if (what == "reset") {
    Reset();
    return ok();
  }
  if (what == "release") {
    ReleaseHangs();
    return ok();
  }
  if (what == "fault") {
    bool known = false;
    Fault f;
    f.kind = KindFromName(body.value("kind", ""), known);
    if (!known || !body.contains("path")) return bad("fault needs a known kind and a path");
    f.status = body.value("status", 500);
    f.body = body.value("body", "");
    // Falls back to the default already in the Fault struct.
    f.content_type = body.value("content_type", f.content_type);
    f.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
    f.size = body.value("size", std::size_t{0});
    f.times = body.value("times", -1);
    if (auto h = body.find("headers"); h != body.end() && h->is_object())
      for (const auto& [name, value] : h->items())
        if (value.is_string()) f.headers.emplace_back(name, value.get<std::string>());
    AddFault(body["path"].get<std::string>(), f);
    return ok();
  }
  if (what == "config") return Configure(body) ? ok() : bad("unknown or invalid settings");
  bad("unknown control request");
}

}  // namespace brishka::fakes
