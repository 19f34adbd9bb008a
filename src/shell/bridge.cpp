#include "shell/bridge.h"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "shell/embedded_assets.h"

namespace brishka::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kKeepAliveComment = 15s;

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

std::string ContentType(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".gif", "image/gif"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}};
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

void JsonAnswer(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(core::Dump(body), "application/json");
}

std::string CookieValue(const httplib::Request& req, const std::string& name) {
  std::string cookies = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    std::size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string_view part(cookies.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

}  // namespace

struct Bridge::Impl {
  BridgeOptions options;
  const Registry& registry;
  EventBus& events;
  httplib::Server server;
  std::vector<std::pair<std::string, RouteHandler>> routes;
  std::map<std::string, std::string_view, std::less<>> embedded;
  int port = 0;
  std::jthread thread;

  Impl(BridgeOptions o, const Registry& r, EventBus& e)
      : options(std::move(o)), registry(r), events(e) {
    for (const auto& f : EmbeddedFiles())
      if (!f.path.empty()) embedded.emplace(std::string(f.path), f.data);
  }

  std::string CookieName() const { return "brishka_token_" + std::to_string(port); }

  bool HostAllowed(const httplib::Request& req) const {
    if (!IsLoopbackHost(options.host)) return true;
    std::string host = req.get_header_value("Host");
    std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p || host == "[::1]:" + p;
  }

  // Decides before any route runs; Handled means the answer is already set.
  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    if (!HostAllowed(req)) {
      res.status = 403;
      res.set_content("forbidden host", "text/plain");
      return HR::Handled;
    }
    if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
      if (!ConstantTimeEqual(req.get_param_value("token"), options.token)) {
        res.status = 401;
        res.set_content("invalid token", "text/plain");
        return HR::Handled;
      }
      res.status = 302;
      res.set_header("Set-Cookie",
                     CookieName() + "=" + options.token + "; HttpOnly; SameSite=Strict; Path=/");
      res.set_header("Location", "/");
      return HR::Handled;
    }
    std::string auth = req.get_header_value("Authorization");
    bool bearer = auth.starts_with("Bearer ") && ConstantTimeEqual(auth.substr(7), options.token);
    bool cookie = !bearer && ConstantTimeEqual(CookieValue(req, CookieName()), options.token);
    if (!bearer && !cookie) {
      res.status = 401;
      res.set_content("unauthorized: open the address with its token", "text/plain");
      return HR::Handled;
    }
    if (req.method == "POST") {
      // A page of another origin can make the browser send our cookie; its Origin
      // gives it away. Bearer callers are programs, not pages.
      if (cookie && req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
        JsonAnswer(res, 403, {{"error", "forbidden origin"}});
        return HR::Handled;
      }
      std::string type = req.get_header_value("Content-Type");
      if (type != "application/json" && !type.starts_with("application/json;")) {
        JsonAnswer(res, 415, {{"error", "request body must be application/json"}});
        return HR::Handled;
      }
    }
    return HR::Unhandled;
  }

  void Call(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    nlohmann::json args;
    try {
      args = nlohmann::json::parse(req.body);
    } catch (const std::exception& e) {
      JsonAnswer(res, 400, {{"error", "request body is not valid JSON: " + std::string(e.what())}});
      return;
    }
    CallOutcome out = registry.Call(name, args);
    JsonAnswer(res, out.status, out.body);
  }

  void Events(const httplib::Request&, httplib::Response& res) {
    auto sub = events.Subscribe();
    spdlog::info("page connected to the event stream");
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {  // sends the headers at once, so the page knows it is connected
            greeted = true;
            static constexpr std::string_view hello = "retry: 1000\n: connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          auto msg = sub->Next(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveComment));
          if (!msg) {
            static constexpr std::string_view ping = ": keep-alive\n\n";
            return sink.write(ping.data(), ping.size());
          }
          if (msg->empty()) {  // dropped or closing: end the stream, the page reconnects
            sink.done();
            return true;
          }
          return sink.write(msg->data(), msg->size());
        },
        [this, sub](bool) { events.Unsubscribe(sub); });
  }

  void Asset(const httplib::Request& req, httplib::Response& res) {
    for (const auto& [prefix, handler] : routes) {
      if (!req.path.starts_with(prefix)) continue;
      HttpRequest in{req.method, req.path, {req.params.begin(), req.params.end()}, {}};
      for (const auto& [k, v] : req.headers) {
        std::string lower = k;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        in.headers.emplace(lower, v);
      }
      HttpResponse out;
      handler(in, out);
      res.status = out.status;
      for (const auto& [k, v] : out.headers) res.set_header(k, v);
      res.set_content(std::move(out.body), out.content_type);
      return;
    }
    std::string path = req.path == "/" ? "/index.html" : req.path;
    bool is_index = path == "/index.html";
    res.set_header("Cache-Control", is_index || !path.starts_with("/assets/")
                                        ? "no-cache"
                                        : "public, max-age=31536000, immutable");
    if (!options.assets_dir.empty()) {
      auto served = ServeFromDisk(path, res);
      if (served) return;
    } else if (auto it = embedded.find(path); it != embedded.end()) {
      res.set_content(std::string(it->second), ContentType(path));
      return;
    }
    if (is_index) {
      res.status = 503;
      res.set_content("The page is not built into this program. Run make build.", "text/plain");
      return;
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  }

  bool ServeFromDisk(const std::string& path, httplib::Response& res) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(options.assets_dir, ec);
    fs::path file = fs::weakly_canonical(root / path.substr(1), ec);
    // The request path must not climb out of the assets folder.
    auto rel = file.lexically_relative(root);
    if (ec || rel.empty() || rel.native().starts_with("..") || !fs::is_regular_file(file)) return false;
    auto data = core::ReadFile(file);
    if (!data) return false;
    res.set_content(std::move(*data), ContentType(path));
    return true;
  }

  static void SecurityHeaders(httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
    res.set_header("Referrer-Policy", "no-referrer");
  }
};

Bridge::Bridge(BridgeOptions options, const Registry& registry, EventBus& events)
    : impl_(std::make_unique<Impl>(std::move(options), registry, events)) {}

Bridge::~Bridge() { Stop(); }

void Bridge::AddRoute(const std::string& prefix, RouteHandler handler) {
  impl_->routes.emplace_back(prefix, std::move(handler));
}

Result<int> Bridge::Bind() {
  auto& s = impl_->server;
  // Event streams hold a worker each; leave room for them beside the command calls.
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s.set_keep_alive_max_count(100000);
  s.set_tcp_nodelay(true);  // answers are small; do not let Nagle hold them back
  s.set_payload_max_length(impl_->options.max_body_bytes);
  s.set_pre_routing_handler([this](const auto& req, auto& res) { return impl_->Gate(req, res); });
  s.set_post_routing_handler([](const auto&, auto& res) { Impl::SecurityHeaders(res); });
  s.Post(R"(/api/call/([A-Za-z0-9_]+))", [this](const auto& req, auto& res) { impl_->Call(req, res); });
  s.Get("/api/events", [this](const auto& req, auto& res) { impl_->Events(req, res); });
  s.Get(R"(/.*)", [this](const auto& req, auto& res) { impl_->Asset(req, res); });
  s.set_error_handler([](const auto&, auto& res) {
    if (res.body.empty() && res.status == 413)
      res.set_content(R"({"error":"request body too large"})", "application/json");
  });

  const auto& o = impl_->options;
  int port = o.port == 0 ? s.bind_to_any_port(o.host) : (s.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port <= 0) return Fail("failed to listen on " + o.host + ":" + std::to_string(o.port));
  impl_->port = port;
  return port;
}

void Bridge::Start() {
  impl_->thread = std::jthread([this] { impl_->server.listen_after_bind(); });
}

void Bridge::Stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->events.Close();
  impl_->server.stop();
  impl_->thread.join();
}

std::string Bridge::BaseUrl() const {
  std::string host = impl_->options.host;
  if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

}  // namespace brishka::shell
