// Error and Result: the one way failures travel between components.
//
// An Error is a message with an optional cause (the lower-level error it wraps) and an
// optional AppError. Its text is the whole chain joined by ": ", as in
// "failed to save image file: open ...: permission denied". An Error that carries an
// AppError reads as that AppError's text. Errors are values: cheap to copy, immutable,
// safe to share between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "apperrors/app_error.h"

namespace brishka {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  explicit Error(apperrors::AppError app);

  // The two errors an ended core::Context reports.
  static Error Canceled();
  static Error DeadlineExceeded();

  // The full text: own words, then ": " and the cause's text.
  std::string Text() const;
  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }
  const apperrors::AppError* App() const { return app_.get(); }

  friend Error Wrap(std::string message, Error cause);
  friend Error WithCause(Error err, Error cause);

 private:
  enum class Kind { kPlain, kCanceled, kDeadline };
  friend bool IsCanceled(const Error& err);
  friend bool IsDeadlineExceeded(const Error& err);

  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const apperrors::AppError> app_;
  Kind kind_ = Kind::kPlain;
};

// "message: <cause's text>", keeping the cause for the finders below.
Error Wrap(std::string message, Error cause);

// `err` (which has no cause of its own) resting on `cause`: reads "<err's text>: <cause's
// text>" and keeps the cause for the finders below. For an error that classifies a
// lower-level one, such as an AppError over the transport failure it explains.
Error WithCause(Error err, Error cause);

// The first AppError in the chain, or nullptr.
const apperrors::AppError* FindAppError(const Error& err);
// Whether the chain holds the cancellation (or the deadline) of a context.
bool IsCanceled(const Error& err);
bool IsDeadlineExceeded(const Error& err);

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }
inline std::unexpected<Error> Fail(apperrors::AppError app) {
  return std::unexpected(Error(std::move(app)));
}
inline std::unexpected<Error> FailWrap(std::string message, Error cause) {
  return std::unexpected(Wrap(std::move(message), std::move(cause)));
}

}  // namespace brishka

// Evaluates a Result-returning expression and returns its error from the enclosing
// function when it failed.
#define BRK_TRY(expr)                                                  \
  do {                                                                 \
    if (auto brk_try_result_ = (expr); !brk_try_result_)               \
      return std::unexpected(std::move(brk_try_result_).error());      \
  } while (0)
