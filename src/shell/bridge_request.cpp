/*
 * Takes one HTTP request off a connection in two coroutine steps, head then body, and turns its
 * target into a decoded path and parameters. ReadHead must run first: it leaves the head in the
 * parser and any bytes read beyond it in the buffer, so ReadBody needs the same pair. Each step
 * reports success, a refusal to send, or neither, which means the connection is simply over. Time
 * and size limits are set on the stream and parser before the read they apply to.
 */
#include "shell/bridge_request.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

namespace brishka::shell::bridge {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = 256 * 1024 * 1024;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass, left to right, and decoded bytes are not looked at again: "%252e" becomes "%2e", not a
// dot. For the same reason "%2B" gives a real '+' even where a bare '+' means a space. For "%2e"
// the digits 2 and 14 make 2 * 16 + 14 = 46, a dot.
std::string Decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && HexDigit(in[i + 1]) >= 0 && HexDigit(in[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2]));
      i += 2;
    } else {
      out += plus_is_space && in[i] == '+' ? ' ' : in[i];
    }
  }
  return out;
}

std::multimap<std::string, std::string> QueryParams(std::string_view query) {
  std::multimap<std::string, std::string> params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Moves on before the empty check below, so the continue cannot loop forever. "a=1&&b" gives a
    // the value "1", skips the empty piece and gives b an empty value.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Split first and decoded after, so an encoded '&' or '=' stays part of its name or value.
    params.emplace(Decode(pair.substr(0, eq), true),
                   eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1), true));
  }
  return params;
}

// A request head or body the parser refused (rather than a connection that ended).
bool Malformed(const beast::error_code& ec) {
  // The two excluded codes share the parser's category but mean that the peer closed, between
  // messages or inside one.
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Response TooLarge() { return Json(413, {{"error", "request body too large"}}); }

}  // namespace

std::optional<Target> ParseTarget(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  // Dot segments survive: "/%2e%2e/x" yields the path "/../x", so code that maps the path to a
  // file has to check the decoded form.
  auto question = target.find('?');
  return Target{Decode(target.substr(0, question), false),
                QueryParams(question == std::string_view::npos ? std::string_view() : target.substr(question + 1))};
}

// Two readings of one message are how requests are smuggled past a check, so every
// doubt is refused.
const char* FramingProblem(const Request& req) {
  if (req.count(http::field::host) > 1) return "more than one Host header";
  bool has_length = req.count(http::field::content_length) > 0;
  for (const auto& f : req)
    if (f.name() == http::field::content_length && f.value().find(',') != std::string_view::npos)
      return "Content-Length is a list";
  if (req.count(http::field::transfer_encoding) > 0) {
    if (has_length) return "Transfer-Encoding beside Content-Length";
    if (!req.chunked()) return "Transfer-Encoding without chunked last";
  }
  return nullptr;
}

asio::awaitable<HeadRead> ReadHead(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                   std::chrono::milliseconds deadline) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // set by ReadBody, once the request has passed the gate
  stream.expires_after(deadline);
  auto [ec, ignored] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
  // Tested before Malformed, which would also match this error and turn the 431 into a 400.
  if (ec == http::error::header_limit) co_return HeadRead{std::nullopt, Plain(431, "request head too large")};
  if (Malformed(ec)) co_return HeadRead{std::nullopt, Plain(400, "bad request: " + ec.message())};
  if (ec) co_return HeadRead{};  // closed, reset, or the head took too long

  if (const char* problem = FramingProblem(parser.get())) co_return HeadRead{std::nullopt, Plain(400, problem)};
  auto target = ParseTarget(parser.get().target());
  if (!target) co_return HeadRead{std::nullopt, Plain(400, "bad request target")};
  co_return HeadRead{std::move(target), std::nullopt};
}

asio::awaitable<BodyRead> ReadBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                   const RequestLimits& limits) {
  if (parser.is_done()) co_return BodyRead{true, std::nullopt};
  if (auto length = parser.content_length(); length && *length > limits.max_body_bytes)
    co_return BodyRead{false, TooLarge()};
  parser.body_limit(limits.max_body_bytes);
  // A chunked body's size is unknown until its end. Growing a string by doubling
  // would, with the heap keeping the freed steps, cost about twice the limit;
  // reserving the limit once only maps address space that the bytes then fill.
  if (parser.chunked()) parser.get().body().reserve(limits.max_body_bytes);
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    Response go_on{http::status::continue_, 11};
    stream.expires_after(limits.write_timeout);
    // The write's result is dropped: if the connection broke, the read below reports it.
    co_await http::async_write(stream, go_on, kNoThrow);
  }
  stream.expires_after(limits.body_timeout);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  if (ec == http::error::body_limit) co_return BodyRead{false, TooLarge()};
  if (Malformed(ec)) co_return BodyRead{false, Plain(400, "bad request: " + ec.message())};
  co_return BodyRead{!ec, std::nullopt};
}

asio::awaitable<void> DrainBeforeClose(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(kLingerTime);
  char sink[8192];
  // The timer above is set once for the whole loop. The count is checked before each read, so the
  // last one can pass the limit by at most 8191 bytes.
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    auto [err, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
    if (err) break;
    drained += n;
  }
}

}  // namespace brishka::shell::bridge
