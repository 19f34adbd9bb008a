/*
 * Turns a Server and a Call into one HTTP exchange and sorts what comes back into an Answer or a
 * worded error. Send and SendStreamed share the same path: MakeRequest builds the request,
 * NoAnswer and Unread word the failures, and Judged masks the key in what is left. ErrorMessage is
 * separate: it takes an answer's body and picks out the text worth showing.
 */
#include "serverapi/request.h"

#include <fmt/format.h>

#include <utility>

#include "apperrors/app_error.h"
#include "core/json.h"
#include "core/strings.h"

namespace brishka::serverapi {
namespace {

using apperrors::ErrorCode;
using nlohmann::json;

httpclient::Request MakeRequest(const Server& server, const Call& call) {
  std::string_view base = server.base_url;
  if (base.ends_with('/')) base.remove_suffix(1);
  httpclient::Request req;
  req.method = call.method;
  req.url = fmt::format("{}{}", base, call.path);
  req.timeout = call.timeout;
  req.body_cap = call.body_cap;
  req.line_cap = call.line_cap;
  if (call.json) {
    req.body = *call.json;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (!server.key.empty()) req.headers.emplace_back("Authorization", "Bearer " + server.key);
  return req;
}

Error NoAnswer(const Server& server, httpclient::Failure failure) {
  // Nothing was sent in this case, so the error carries no connect code.
  if (failure.stage == httpclient::Stage::kBuild)
    return Wrap("failed to create request", std::move(failure.error));
  return WithCause(Error(apperrors::New(ErrorCode::kOllamaConnect, server.connect_failed)),
                   std::move(failure.error));
}

Error Unread(const Server& server, Error why) {
  return WithCause(Error(apperrors::New(ErrorCode::kOllamaResponse, server.read_failed)),
                   std::move(why));
}

// The answer as the caller sees it: an error answer's body masked.
Answer Judged(const Server& server, long status, std::string body) {
  Answer answer{status, std::move(body)};
  if (!answer.Ok()) answer.body = core::Redacted(std::move(answer.body), server.key);
  return answer;
}

const json* Find(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Missing, not a string and empty all give "", which lets ErrorMessage move on to the next
// envelope.
std::string Text(const json& obj, const char* key) {
  const json* value = Find(obj, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// FastAPI's validation list: "body.width: value is not a valid integer; ...".
std::string ValidationMessages(const json& detail) {
  std::string out;
  for (const auto& entry : detail) {
    if (!entry.is_object()) continue;
    std::string msg = Text(entry, "msg");
    if (msg.empty()) continue;
    std::string where;
    // Indexes are numbers and go through dump: ["body",0] becomes "body.0".
    if (auto loc = entry.find("loc"); loc != entry.end() && loc->is_array())
      for (const auto& part : *loc) {
        if (!where.empty()) where += '.';
        where += part.is_string() ? part.get<std::string>() : part.dump();
      }
    if (!out.empty()) out += "; ";
    out += where.empty() ? msg : where + ": " + msg;
  }
  return out;
}

}  // namespace

Result<Answer> Send(const Server& server, const Call& call, const core::Context& ctx) {
  auto out = httpclient::Do(MakeRequest(server, call), ctx);
  if (!out) return Fail(NoAnswer(server, std::move(out.error())));
  // A body cut short fails the call even when the status was 200.
  if (out->body_error) return Fail(Unread(server, std::move(*out->body_error)));
  return Judged(server, out->status, std::move(out->body));
}

Result<Answer> SendStreamed(const Server& server, const Call& call, const core::Context& ctx,
                            const LineHandler& on_line) {
  long status = 0;
  std::string error_body;
  bool over_cap = false;
  auto on_status = [&](long s) {
    status = s;
    return true;
  };
  auto take_line = [&](std::string_view line) {
    // Relies on on_status having run before the first line. An empty line is skipped without
    // stopping the stream.
    if (status >= 200 && status <= 299) return line.empty() || on_line(line);
    // An error answer is kept whole, within the body cap, for the caller to judge.
    if (!error_body.empty()) error_body += '\n';
    error_body += line;
    // Checked after the line is added, so a body of exactly body_cap bytes passes and one byte
    // more stops the reading.
    if (error_body.size() <= call.body_cap) return true;
    over_cap = true;
    return false;
  };
  auto out = httpclient::StreamLines(MakeRequest(server, call), ctx, on_status, take_line);
  if (!out) return Fail(NoAnswer(server, std::move(out.error())));
  // Stopping from take_line is no error to StreamLines, so without this check a truncated error
  // body would be returned as whole.
  if (over_cap)
    return Fail(
        Unread(server, Error(fmt::format("error answer longer than {} bytes", call.body_cap))));
  if (out->body_error) return Fail(Unread(server, std::move(*out->body_error)));
  return Judged(server, out->status, std::move(error_body));
}

std::string ErrorMessage(std::string_view body) {
  auto parsed = core::Parse(body);
  if (!parsed || !parsed->is_object()) return std::string(body);
  const json& j = *parsed;
  const json* error = Find(j, "error");
  if (error && error->is_object())
    if (auto m = Text(*error, "message"); !m.empty()) return m;
  // Tried before a plain "error", which may hold just a kind: with "server_error" beside it, the
  // message wins.
  if (auto m = Text(j, "message"); !m.empty()) return m;
  if (const json* detail = Find(j, "detail")) {
    if (detail->is_array())
      if (auto m = ValidationMessages(*detail); !m.empty()) return m;
    if (auto m = Text(j, "detail"); !m.empty()) return m;
  }
  // An empty detail falls through to here: {"error":"RuntimeError","detail":"","errors":"boom"}
  // gives "RuntimeError: boom".
  std::string kind = Text(j, "error");
  if (auto m = Text(j, "errors"); !m.empty()) return kind.empty() ? m : kind + ": " + m;
  if (!kind.empty()) return kind;
  return std::string(body);
}

}  // namespace brishka::serverapi
