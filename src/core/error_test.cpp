/*
 * Checks how errors gather context and how Result carries a value or an error. The first tests
 * build chains with Wrap and WithCause, compare the joined text, then search the chain by cause,
 * app error, cancellation and deadline. The rest run integer helpers that return early on odd
 * input, first by hand and then through BRK_TRY_ASSIGN, so the operands choose the step that
 * fails.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/try.h"

namespace brishka {
namespace {

TEST(ErrorTest, WrapJoinsTextsAndKeepsTheCause) {
  Error base("permission denied");
  Error wrapped = Wrap("failed to save image file", Wrap("open /x", base));
  EXPECT_EQ(wrapped.Text(), "failed to save image file: open /x: permission denied");
  // Stops the test before the next line would dereference a null cause. Two steps down the chain
  // pass "open /x" and reach the text of base.
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Cause()->Text(), "permission denied");
}

TEST(ErrorTest, AppErrorTextFormsAndFinder) {
  Error plain(apperrors::New(apperrors::ErrorCode::kValidation, "Image analysis is disabled."));
  EXPECT_EQ(plain.Text(), "[ERR_VALIDATION] Image analysis is disabled.");
  Error debug(apperrors::New(apperrors::ErrorCode::kOllamaResponse, "bad", R"({"error":"x"})"));
  EXPECT_EQ(debug.Text(), R"([ERR_OLLAMA_RESPONSE] bad: {"error":"x"})");

  Error outer = Wrap("generation failed", debug);
  EXPECT_EQ(outer.Text(), R"(generation failed: [ERR_OLLAMA_RESPONSE] bad: {"error":"x"})");
  ASSERT_NE(FindAppError(outer), nullptr);
  EXPECT_EQ(FindAppError(outer)->Code, apperrors::ErrorCode::kOllamaResponse);
  EXPECT_EQ(FindAppError(Error("plain")), nullptr);
}

TEST(ErrorTest, CancellationIsFoundThroughWrapping) {
  EXPECT_TRUE(IsCanceled(Wrap("request failed", Error::Canceled())));
  // Plain text that reads like a cancellation does not count as one.
  EXPECT_FALSE(IsCanceled(Wrap("request failed", Error("context canceled"))));
  EXPECT_TRUE(IsDeadlineExceeded(Wrap("x", Error::DeadlineExceeded())));
  EXPECT_FALSE(IsCanceled(Error::DeadlineExceeded()));
}

TEST(ErrorTest, AClassifyingErrorKeepsTheCauseItExplains) {
  Error app(apperrors::New(apperrors::ErrorCode::kOllamaConnect, "failed to connect"));
  Error both = WithCause(app, Wrap("POST \"http://h/x\"", Error::DeadlineExceeded()));
  EXPECT_EQ(both.Text(),
            "[ERR_OLLAMA_CONNECT] failed to connect: POST \"http://h/x\": context deadline exceeded");
  ASSERT_NE(FindAppError(both), nullptr);
  EXPECT_EQ(FindAppError(both)->Message, "failed to connect");
  EXPECT_TRUE(IsDeadlineExceeded(both));
  EXPECT_FALSE(IsCanceled(both));
}

Result<int> Half(int v) {
  if (v % 2) return Fail("odd");
  return v / 2;
}

Result<int> Quarter(int v) {
  auto h = Half(v);
  // Only the first halving gets this context. So 3 gives "failed to halve: odd", while 6 halves to
  // 3 and the second call returns a bare "odd".
  if (!h) return FailWrap("failed to halve", h.error());
  return Half(*h);
}

TEST(ErrorTest, ResultCarriesValuesAndErrors) {
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(6).error().Text(), "odd");
  EXPECT_EQ(Quarter(3).error().Text(), "failed to halve: odd");
}

// Sums the halves of `a` and `b`, stopping at the first odd one: the value of each try is
// usable, and the first error comes back untouched.
Result<std::unique_ptr<int>> SumOfHalves(int a, int b) {
  BRK_TRY_ASSIGN(auto first, Half(a));
  int second = 0;
  // Assigns to an existing variable, whereas the use for `first` declares one; the macro has to
  // take both forms.
  BRK_TRY_ASSIGN(second, Half(b));
  // A comma inside the expression, and a move-only value, pass through.
  BRK_TRY_ASSIGN(auto both, Result<std::pair<int, int>>(std::pair{first, second}));
  BRK_TRY_ASSIGN(auto sum,
                 Result<std::unique_ptr<int>>(std::make_unique<int>(both.first + both.second)));
  return sum;
}

TEST(ErrorTest, TryAssignTakesTheValueOrReturnsTheError) {
  // One star opens the Result, the other the unique_ptr: 2 + 3 = 5.
  EXPECT_EQ(**SumOfHalves(4, 6), 5);
  EXPECT_EQ(SumOfHalves(3, 6).error().Text(), "odd");
  EXPECT_EQ(SumOfHalves(4, 7).error().Text(), "odd");
}

}  // namespace
}  // namespace brishka
