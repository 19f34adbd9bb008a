// AppError: a failure with a class the page can explain to the user.
//
// Its text form is what reaches the page: "[CODE] message" or
// "[CODE] message: debug info". The page parses the bracketed code back, so the
// form must not change. An AppError becomes an Error (reading as that text) wherever one
// is expected, and FindAppError finds it again anywhere in the error's chain.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/enum_names.h"
#include "core/error.h"

namespace brishka::apperrors {

// The page knows these codes by their names and explains each to the user.
enum class ErrorCode {
  kValidation,
  kInternal,
  kOllamaConnect,
  kOllamaResponse,
  kOllamaDecode,
  kOllamaModel,
  kDatabase,
};
constexpr core::EnumTable<ErrorCode, 7> EnumNames(ErrorCode) {
  return {{{ErrorCode::kValidation, "ERR_VALIDATION"},
           {ErrorCode::kInternal, "ERR_INTERNAL"},
           {ErrorCode::kOllamaConnect, "ERR_OLLAMA_CONNECT"},
           {ErrorCode::kOllamaResponse, "ERR_OLLAMA_RESPONSE"},
           {ErrorCode::kOllamaDecode, "ERR_OLLAMA_DECODE"},
           {ErrorCode::kOllamaModel, "ERR_OLLAMA_MODEL"},
           {ErrorCode::kDatabase, "ERR_DATABASE"}}};
}

struct AppError {
  ErrorCode Code = ErrorCode::kInternal;
  std::string Message;
  std::string DebugInfo;  // omitted from JSON when empty
  std::string Op;         // server path of the failed request; omitted when empty

  std::string Error() const;
  // The Error carrying this AppError.
  operator brishka::Error() const;
};

AppError New(ErrorCode code, std::string message, std::string debug_info = {},
             std::string op = {});

// The one value used wherever the database failed to open at start-up.
AppError DatabaseNotInitialized();

void to_json(nlohmann::json& j, const AppError& e);
// An unknown or missing code reads as ERR_INTERNAL.
void from_json(const nlohmann::json& j, AppError& e);

}  // namespace brishka::apperrors

namespace brishka {

// The first AppError in the chain, or nullptr.
const apperrors::AppError* FindAppError(const Error& err);

}  // namespace brishka
