/*
 * Turns clock times into RFC 3339 text and back. Split cuts a time point into whole seconds and a
 * fraction; the C library breaks the seconds into calendar fields; Calendar, Fraction and Offset
 * each write one piece of the text. Parsing runs the other way and refuses text with anything left
 * over. The local formats follow the process's time zone, while parsing does not depend on it.
 */
#include "core/timefmt.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

namespace brishka::core {
namespace {

// The sign is taken off first so that both divisions work on a positive number: -12600 gives 3
// hours and 210 % 60 = 30 minutes, hence "-03:30". Seconds within the offset are dropped.
std::string Offset(long gmtoff_seconds) {
  if (gmtoff_seconds == 0) return "Z";
  char sign = gmtoff_seconds < 0 ? '-' : '+';
  long a = gmtoff_seconds < 0 ? -gmtoff_seconds : gmtoff_seconds;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, a / 60 % 60);
}

// Expects 0 to 999999999. 120000000 becomes ".120000000" and then ".12"; the loop stops before the
// point because a nonzero value has a nonzero digit.
std::string Fraction(long nanos) {
  if (nanos == 0) return "";
  std::string f = fmt::format(".{:09}", nanos);
  while (f.back() == '0') f.pop_back();
  return f;
}

std::string Calendar(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Split(TimePoint t, std::time_t& secs, long& nanos) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  secs = static_cast<std::time_t>(ns / 1'000'000'000);
  nanos = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing a
  // second rounds down instead: -1 ns becomes second -1 with 999999999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
}

}  // namespace

std::string FormatJobTime(std::optional<TimePoint> t) {
  if (!t) return "0001-01-01T00:00:00Z";
  std::time_t secs;
  long nanos;
  Split(*t, secs, nanos);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return Calendar(tm) + Fraction(nanos) + Offset(tm.tm_gmtoff);
}

std::string FormatLocalSeconds(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return Calendar(tm) + Offset(tm.tm_gmtoff);
}

std::string FormatUTC(TimePoint t) {
  std::time_t secs;
  long nanos;
  Split(t, secs, nanos);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return Calendar(tm) + "Z";
}

std::optional<TimePoint> ParseRFC3339(std::string_view text) {
  std::string s(text);
  int y, mo, d, h, mi, sec, n = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%*1[T t]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) !=
          6 ||
      n == 0)
    return std::nullopt;
  // n is the count of characters read, so i stands just after the seconds.
  std::size_t i = static_cast<std::size_t>(n);
  long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    long scale = 100'000'000;
    // ".25" adds 2 * 100000000 and 5 * 10000000. After nine digits scale is 0, and further digits
    // are skipped without rounding.
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
      if (scale > 0) nanos += (s[i] - '0') * scale;
  }
  long offset = 0;
  if (i == s.size()) {
    // SQLite's form carries no zone: it is UTC.
  } else if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    // Steps over the sign and "hh:mm". A shorter form such as "+1:00" overshoots the end and fails
    // the length check below.
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, so the offset is subtracted: 03:06:39+01:00 becomes 02:06:39Z.
  std::time_t secs = timegm(&tm) - offset;
  // The clock counts nanoseconds in 64 bits, about the years 1678 to 2262. A time
  // outside (the zero time "0001-01-01T00:00:00Z" among them) cannot be held.
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 1;
  // The second taken off kLimit leaves room for the fraction, so the sum below cannot overflow.
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

std::string StoreTimeToRFC3339(std::string_view sqlite_time) {
  auto t = ParseRFC3339(sqlite_time);
  if (!t) return std::string(sqlite_time);
  return FormatUTC(*t);
}

}  // namespace brishka::core
