/*
 * Pins down what the page and the callers rely on: the exact text and JSON of an AppError, and
 * that it can still be found once it is wrapped, given a cause or returned through a Result.
 */
#include "apperrors/app_error.h"

#include <gtest/gtest.h>

namespace brishka::apperrors {
namespace {

TEST(AppErrorTest, TextFormsAndFinder) {
  Error plain(New(ErrorCode::kValidation, "Image analysis is disabled."));
  EXPECT_EQ(plain.Text(), "[ERR_VALIDATION] Image analysis is disabled.");
  // Debug info that is itself JSON must come through unescaped in the text form.
  Error debug = New(ErrorCode::kOllamaResponse, "bad", R"({"error":"x"})");
  EXPECT_EQ(debug.Text(), R"([ERR_OLLAMA_RESPONSE] bad: {"error":"x"})");

  // Wrapping puts words before the bracketed code, so the code need not be at the start of the
  // text, while the fields stay reachable through the chain.
  Error outer = Wrap("generation failed", debug);
  EXPECT_EQ(outer.Text(), R"(generation failed: [ERR_OLLAMA_RESPONSE] bad: {"error":"x"})");
  ASSERT_NE(FindAppError(outer), nullptr);
  EXPECT_EQ(FindAppError(outer)->Code, ErrorCode::kOllamaResponse);
  EXPECT_EQ(FindAppError(outer)->DebugInfo, R"({"error":"x"})");
  EXPECT_EQ(FindAppError(Error("plain")), nullptr);
  // A plain error with the same words is not one.
  EXPECT_EQ(FindAppError(Error(plain.Text())), nullptr);

  // Fail takes the AppError directly; the conversion to Error on the way must not reduce it to
  // text.
  Result<int> failed = Fail(New(ErrorCode::kDatabase, "database not initialized"));
  ASSERT_NE(FindAppError(failed.error()), nullptr);
  EXPECT_EQ(failed.error().Text(), "[ERR_DATABASE] database not initialized");
}

TEST(AppErrorTest, AClassifyingErrorKeepsTheCauseItExplains) {
  // Both halves must stay visible: the class for the page, and the deadline for code that tells a
  // timeout from a cancellation.
  Error both = WithCause(New(ErrorCode::kOllamaConnect, "failed to connect"),
                         Wrap("POST \"http://h/x\"", Error::DeadlineExceeded()));
  EXPECT_EQ(both.Text(),
            "[ERR_OLLAMA_CONNECT] failed to connect: POST \"http://h/x\": context deadline exceeded");
  ASSERT_NE(FindAppError(both), nullptr);
  EXPECT_EQ(FindAppError(both)->Message, "failed to connect");
  EXPECT_TRUE(IsDeadlineExceeded(both));
  EXPECT_FALSE(IsCanceled(both));
}

TEST(AppErrorTest, JsonFormKeepsOptionalFieldsOut) {
  nlohmann::json full = New(ErrorCode::kOllamaModel, "m", "d", "/api/show");
  // nlohmann::json sorts object keys, so "debug_info" comes before "message" although to_json sets
  // it later.
  EXPECT_EQ(full.dump(),
            R"({"code":"ERR_OLLAMA_MODEL","debug_info":"d","message":"m","op":"/api/show"})");
  nlohmann::json bare = New(ErrorCode::kInternal, "m");
  EXPECT_EQ(bare.dump(), R"({"code":"ERR_INTERNAL","message":"m"})");
  // An unknown code must not throw or lose the message; only the class falls back.
  auto back = nlohmann::json::parse(R"({"code":"ERR_NOPE","message":"x"})").get<AppError>();
  EXPECT_EQ(back.Code, ErrorCode::kInternal);
  EXPECT_EQ(back.Message, "x");
}

}  // namespace
}  // namespace brishka::apperrors
