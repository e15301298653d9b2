#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

TimePoint now();
// Seconds between two instants, as a double.
double secondsBetween(TimePoint from, TimePoint to);

// "2026-12-15T02:03:04Z" (ISO 8601, UTC, whole seconds).
std::string formatIso8601(TimePoint t);
std::optional<TimePoint> parseIso8601(std::string_view text);  // also takes fractions and offsets
// "2026-12-15T02:03:04.123" (UTC, milliseconds, no zone designator).
std::string formatDatabaseDate(TimePoint t);
std::optional<TimePoint> parseDatabaseDate(std::string_view text);
// "02:03:04.123" in local time, for console lines.
std::string formatClockTime(TimePoint t);

}  // namespace morvalen
