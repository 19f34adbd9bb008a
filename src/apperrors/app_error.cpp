/*
 * Gives AppError its text and JSON forms and lets it travel inside a general Error. The conversion
 * stores a copy as a Classified detail beside the text, and FindAppError looks for that detail, so
 * the class is found without parsing the message.
 */
#include "apperrors/app_error.h"

#include <fmt/format.h>

namespace brishka::apperrors {
namespace {

// How an AppError rides in an Error's chain.
struct Classified : ErrorDetail {
  explicit Classified(AppError a) : app(std::move(a)) {}
  AppError app;
};

}  // namespace

std::string AppError::Error() const {
  // Kind kDatabase with message "x" and debug info "y" reads "[ERR_DATABASE] x: y". Op is not part
  // of the text; only the JSON form carries it.
  if (!DebugInfo.empty()) return fmt::format("[{}] {}: {}", Code, Message, DebugInfo);
  return fmt::format("[{}] {}", Code, Message);
}

AppError::operator brishka::Error() const {
  return brishka::Error(Error(), std::make_shared<const Classified>(*this));
}

AppError New(ErrorCode code, std::string message, std::string debug_info, std::string op) {
  return AppError{code, std::move(message), std::move(debug_info), std::move(op)};
}

AppError DatabaseNotInitialized() { return New(ErrorCode::kDatabase, "database not initialized"); }

void to_json(nlohmann::json& j, const AppError& e) {
  j = nlohmann::json{{"code", e.Code}, {"message", e.Message}};
  if (!e.DebugInfo.empty()) j["debug_info"] = e.DebugInfo;
  if (!e.Op.empty()) j["op"] = e.Op;
}

void from_json(const nlohmann::json& j, AppError& e) {
  // A missing code reads as "", which matches no name and so becomes kInternal. A code that is not
  // a string makes value() throw.
  e.Code = core::ParseEnum<ErrorCode>(j.value("code", "")).value_or(ErrorCode::kInternal);
  e.Message = j.value("message", "");
  e.DebugInfo = j.value("debug_info", "");
  e.Op = j.value("op", "");
}

}  // namespace brishka::apperrors

namespace brishka {

const apperrors::AppError* FindAppError(const Error& err) {
  const auto* found = FindDetail<apperrors::Classified>(err);
  // Points into the detail held by the error's chain, so it must not be used after that chain is
  // gone.
  return found ? &found->app : nullptr;
}

}  // namespace brishka
