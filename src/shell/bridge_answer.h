// The bridge's HTTP messages and the answers every part of it makes: plain text and
// JSON answers, and the finishing touches no answer goes without (the page's security
// headers, the connection header, the framing). Pure functions on values; safe from any
// thread.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace brishka::shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Completion token that hands errors back as values instead of throwing them.
inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// `status` with a text/plain body.
Response Plain(int status, std::string text);
// `status` with an application/json body.
Response Json(int status, const nlohmann::json& body);

// The headers every answer carries: a strict Content-Security-Policy, no sniffing, no
// reading from other origins, no referrer. Never a CORS header.
void SecurityHeaders(Response& res);

// Makes `res` ready to send: the security headers, keep-alive or close, the length, and
// no body where none may go (304, 204, or an answer to HEAD, which keeps the length the
// GET answer would have).
void Finish(Response& res, bool keep_alive, bool head);

}  // namespace brishka::shell::bridge
