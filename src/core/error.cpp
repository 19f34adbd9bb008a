/*
 * Builds errors as links of an immutable, shared cause chain and searches it. Wrapping adds a new
 * outer link, and the finders walk from the outermost error inwards.
 */
#include "core/error.h"

namespace brishka {

Error::Error(std::string message) : message_(std::move(message)) {}

// message_ is declared before app_, so the text is read before app is moved from.
Error::Error(apperrors::AppError app)
    : message_(app.Error()), app_(std::make_shared<const apperrors::AppError>(std::move(app))) {}

// The finders test kind_, not the text, so a plain Error with the same words does not count as a
// cancellation.
Error Error::Canceled() {
  Error e("context canceled");
  e.kind_ = Kind::kCanceled;
  return e;
}

Error Error::DeadlineExceeded() {
  Error e("context deadline exceeded");
  e.kind_ = Kind::kDeadline;
  return e;
}

std::string Error::Text() const {
  if (!cause_) return message_;
  // An empty message is skipped so the text does not begin with ": ".
  if (message_.empty()) return cause_->Text();
  return message_ + ": " + cause_->Text();
}

Error Wrap(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error WithCause(Error err, Error cause) {
  err.cause_ = std::make_shared<const Error>(std::move(cause));
  return err;
}

// The outermost AppError wins. The pointer is borrowed from the chain, so err must outlive its
// use.
const apperrors::AppError* FindAppError(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause())
    if (e->App()) return e->App();
  return nullptr;
}

bool IsCanceled(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause())
    if (e->kind_ == Error::Kind::kCanceled) return true;
  return false;
}

bool IsDeadlineExceeded(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause())
    if (e->kind_ == Error::Kind::kDeadline) return true;
  return false;
}

}  // namespace brishka
