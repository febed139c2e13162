// Time and duration helpers, and the shared low-precision clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::system_clock::time_point;

inline Duration MaxDuration(Duration a, Duration b) { return a > b ? a : b; }
inline Duration MinDuration(Duration a, Duration b) { return a < b ? a : b; }

// "YYYY-MM-DD hh:mm:ss" in the local time zone.
std::string FormatTime(Time t);

// Parses a duration: "0", or optionally signed decimal numbers (fractions allowed) each
// followed by a unit "ns", "us", "µs", "ms", "s", "m" or "h", such as "300ms" or "-1h30m".
// Errors: `time: invalid duration "x"`, `time: missing unit in duration "x"`,
// `time: unknown unit "u" in duration "x"`.
Result<Duration> ParseDuration(std::string_view s);
// The parsed text, or `def` on any parse error.
Duration GetDurationOrDefault(std::string_view s, Duration def);

// The time of the shared low-precision clock, at most about 500 ms behind the exact time and
// never ahead of it; the exact time until the clock has been set. The first call starts the
// clock's refresh (every 500 ms, for the rest of the process).
Time GetLowPrecisionCurrentTime();

}  // namespace qx::util
