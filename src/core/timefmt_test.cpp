/*
 * Checks the time formats and the parser against fixed instants. Local output depends on the
 * process-wide TZ variable, so a scoped TimeZone object sets the zone for one block and puts the
 * old one back before the next block starts.
 */
#include "core/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace brishka::core {
namespace {

using namespace std::chrono;

class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // localtime_r need not reread TZ by itself, so the change is announced here and again on
    // restoring.
    tzset();
  }
  ~TimeZone() {
    if (old_.empty()) unsetenv("TZ");
    else setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

TimePoint At(long long unix_seconds, long long nanos = 0) {
  // The cast is needed where the clock's own tick is coarser than a nanosecond, as the sum does
  // not convert implicitly then.
  return TimePoint(duration_cast<TimePoint::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

TEST(TimeFmtTest, JobTimesDropTrailingZerosAndUseTheLocalOffset) {
  constexpr long long t = 1765764399;  // 2025-12-15T02:06:39Z
  {
    TimeZone utc("UTC");
    EXPECT_EQ(FormatJobTime(At(t)), "2025-12-15T02:06:39Z");
    EXPECT_EQ(FormatJobTime(At(t, 120'000'000)), "2025-12-15T02:06:39.12Z");
    EXPECT_EQ(FormatJobTime(At(t, 1)), "2025-12-15T02:06:39.000000001Z");
    EXPECT_EQ(FormatJobTime(std::nullopt), "0001-01-01T00:00:00Z");
  }
  {
    TimeZone berlin("Europe/Berlin");
    EXPECT_EQ(FormatJobTime(At(t, 500'000'000)), "2025-12-15T03:06:39.5+01:00");
    EXPECT_EQ(FormatLocalSeconds(At(t, 500'000'000)), "2025-12-15T03:06:39+01:00");
    EXPECT_EQ(FormatUTC(At(t, 500'000'000)), "2025-12-15T02:06:39Z");
  }
  {
    TimeZone ny("America/New_York");
    // Five hours back from 02:06:39 crosses midnight, so the date must change too.
    EXPECT_EQ(FormatJobTime(At(t)), "2025-12-14T21:06:39-05:00");
  }
}

TEST(TimeFmtTest, StoreTimesBecomeRFC3339UTC) {
  EXPECT_EQ(StoreTimeToRFC3339("2025-12-15 02:06:39"), "2025-12-15T02:06:39Z");
  EXPECT_EQ(StoreTimeToRFC3339("2025-12-15T03:06:39+01:00"), "2025-12-15T02:06:39Z");
  EXPECT_EQ(StoreTimeToRFC3339("2025-12-15T02:06:39.25Z"), "2025-12-15T02:06:39Z");
  EXPECT_EQ(StoreTimeToRFC3339("yesterday"), "yesterday");
  // The fraction dropped from the store text above is still kept by the parser.
  EXPECT_EQ(*ParseRFC3339("2025-12-15T02:06:39.5Z"), At(1765764399, 500'000'000));
}

TEST(TimeFmtTest, TimesTheClockCannotHoldParseAsNone) {
  // The clock's range runs from 1677-09-21T00:12:43 to 2262-04-11T23:47:16, so the second and
  // third texts lie less than 13 minutes outside it.
  for (const char* text : {"0001-01-01T00:00:00Z", "1677-09-21T00:00:00Z", "2262-04-12T00:00:00Z",
                           "9999-12-31T23:59:59.999Z"})
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  for (const char* text : {"1678-01-01T00:00:00Z", "2262-01-01T00:00:00Z"})
    EXPECT_TRUE(ParseRFC3339(text).has_value()) << text;
}

}  // namespace
}  // namespace brishka::core
