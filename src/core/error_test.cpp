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
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Cause()->Text(), "permission denied");
}

// A detail of a kind this file makes up, as a higher component would.
struct Retryable : ErrorDetail {
  explicit Retryable(int a) : after_seconds(a) {}
  int after_seconds;
};

TEST(ErrorTest, ADetailIsFoundAnywhereInTheChain) {
  Error busy("server busy", std::make_shared<const Retryable>(5));
  EXPECT_EQ(busy.Text(), "server busy");
  Error outer = Wrap("generation failed", Wrap("request failed", busy));
  EXPECT_EQ(outer.Text(), "generation failed: request failed: server busy");
  ASSERT_NE(FindDetail<Retryable>(outer), nullptr);
  EXPECT_EQ(FindDetail<Retryable>(outer)->after_seconds, 5);
  EXPECT_EQ(FindDetail<Retryable>(Wrap("x", Error("plain"))), nullptr);
}

TEST(ErrorTest, CancellationIsFoundThroughWrapping) {
  EXPECT_TRUE(IsCanceled(Wrap("request failed", Error::Canceled())));
  EXPECT_FALSE(IsCanceled(Wrap("request failed", Error("context canceled"))));
  EXPECT_TRUE(IsDeadlineExceeded(Wrap("x", Error::DeadlineExceeded())));
  EXPECT_FALSE(IsCanceled(Error::DeadlineExceeded()));
}

TEST(ErrorTest, WithCauseKeepsTheCauseItExplains) {
  Error classified("failed to connect", std::make_shared<const Retryable>(1));
  Error both = WithCause(classified, Wrap("POST \"http://h/x\"", Error::DeadlineExceeded()));
  EXPECT_EQ(both.Text(), "failed to connect: POST \"http://h/x\": context deadline exceeded");
  EXPECT_NE(FindDetail<Retryable>(both), nullptr);
  EXPECT_TRUE(IsDeadlineExceeded(both));
  EXPECT_FALSE(IsCanceled(both));
}

Result<int> Half(int v) {
  if (v % 2) return Fail("odd");
  return v / 2;
}

Result<int> Quarter(int v) {
  auto h = Half(v);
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
  BRK_TRY_ASSIGN(second, Half(b));
  // A comma inside the expression, and a move-only value, pass through.
  BRK_TRY_ASSIGN(auto both, Result<std::pair<int, int>>(std::pair{first, second}));
  BRK_TRY_ASSIGN(auto sum,
                 Result<std::unique_ptr<int>>(std::make_unique<int>(both.first + both.second)));
  return sum;
}

TEST(ErrorTest, TryAssignTakesTheValueOrReturnsTheError) {
  EXPECT_EQ(**SumOfHalves(4, 6), 5);
  EXPECT_EQ(SumOfHalves(3, 6).error().Text(), "odd");
  EXPECT_EQ(SumOfHalves(4, 7).error().Text(), "odd");
}

}  // namespace
}  // namespace brishka
