// Time stamps as text.
//
// Job times: RFC 3339 with fractional seconds (trailing zeros dropped, none when whole)
// and the local zone offset ("Z" when the zone is UTC); the zero time reads
// "0001-01-01T00:00:00Z". Store times: RFC 3339 in UTC with whole seconds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brishka::core {

using TimePoint = std::chrono::system_clock::time_point;

// nullopt is the zero time.
std::string FormatJobTime(std::optional<TimePoint> t);
// Local time with zone offset, whole seconds ("2026-12-15T03:04:05+01:00").
std::string FormatLocalSeconds(TimePoint t);
// UTC, whole seconds ("2026-12-15T02:04:05Z").
std::string FormatUTC(TimePoint t);
// SQLite's CURRENT_TIMESTAMP form "YYYY-MM-DD HH:MM:SS" (UTC) as RFC 3339 UTC; other
// RFC 3339 texts are normalised to UTC; unparsable text is returned unchanged.
std::string StoreTimeToRFC3339(std::string_view sqlite_time);
// nullopt for text that is not RFC 3339, and for times the clock cannot hold (before
// 1678 or after 2262, the zero time among them).
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace brishka::core
