/*
 * Builds answers as plain values: Plain and Json set status, type and body, and Finish comes last,
 * because the length it writes is that of the body it finds.
 */
#include "shell/bridge_answer.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace brishka::shell::bridge {


Response Plain(int status, std::string text) {
  Response res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "text/plain");
  res.body() = std::move(text);
  return res;
}

Response Json(int status, const nlohmann::json& body) {
  Response res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "application/json");
  res.body() = core::Dump(body);
  return res;
}

void SecurityHeaders(Response& res) {
  res.set("Content-Security-Policy", "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.set("Referrer-Policy", "no-referrer");
}

void Finish(Response& res, bool keep_alive, bool head) {
  SecurityHeaders(res);
  res.keep_alive(keep_alive);
  if (res.result() == http::status::not_modified || res.result() == http::status::no_content) {
    res.body().clear();
  } else {
    // Sets Content-Length from the body, so it must run before the clear below: a HEAD answer for
    // a 120-byte body still announces 120 and sends none of it.
    res.prepare_payload();
    if (head) res.body().clear();  // the same header as for GET, without the body
  }
}

}  // namespace brishka::shell::bridge
