// AppError: a failure with a class the page can explain to the user.
//
// Its text form is what reaches the page: "[CODE] message" or
// "[CODE] message: debug info". The page parses the bracketed code back, so the
// form must not change.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace brishka::apperrors {

using ErrorCode = std::string;

inline const ErrorCode kErrValidation = "ERR_VALIDATION";
inline const ErrorCode kErrInternal = "ERR_INTERNAL";
inline const ErrorCode kErrOllamaConnect = "ERR_OLLAMA_CONNECT";
inline const ErrorCode kErrOllamaResponse = "ERR_OLLAMA_RESPONSE";
inline const ErrorCode kErrOllamaDecode = "ERR_OLLAMA_DECODE";
inline const ErrorCode kErrOllamaModel = "ERR_OLLAMA_MODEL";
inline const ErrorCode kErrDatabase = "ERR_DATABASE";

struct AppError {
  ErrorCode Code;
  std::string Message;
  std::string DebugInfo;  // omitted from JSON when empty
  std::string Op;         // server path of the failed request; omitted when empty

  std::string Error() const;
};

AppError New(ErrorCode code, std::string message, std::string debug_info = {},
             std::string op = {});

// The one value used wherever the database failed to open at start-up.
AppError DatabaseNotInitialized();

void to_json(nlohmann::json& j, const AppError& e);
void from_json(const nlohmann::json& j, AppError& e);

}  // namespace brishka::apperrors
