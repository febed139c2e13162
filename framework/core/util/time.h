// Time and duration helpers, and the shared low-precision clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util {

using Duration = std::chrono::nanoseconds;

// A point in calendar time: the system clock's time point with text and JSON forms of its own.
// Converts to and from std::chrono::system_clock::time_point implicitly, so it goes wherever
// a time point does.
//
//   Time t = Time::Parse("2026-01-02T03:04:05.25+01:00").value();
//   t.String() == "2026-01-02T02:04:05.25Z";   t.MarshalJSON() == "\"2026-01-02T02:04:05.25Z\""
class Time {
 public:
  using Clock = std::chrono::system_clock;
  using duration = Clock::duration;

  constexpr Time() = default;
  constexpr Time(Clock::time_point tp) : tp_(tp) {}  // NOLINT: a time point is a Time
  constexpr explicit Time(duration since_epoch) : tp_(since_epoch) {}
  constexpr operator Clock::time_point() const { return tp_; }  // NOLINT
  constexpr Clock::time_point time_point() const { return tp_; }
  constexpr duration time_since_epoch() const { return tp_.time_since_epoch(); }
  constexpr bool IsZero() const { return tp_ == Clock::time_point{}; }

  // RFC 3339 in UTC with the fraction of a second written only as far as it is not zero
  // (at most nanoseconds): "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.5Z".
  std::string String() const;
  // String() as a JSON string.
  std::string MarshalJSON() const;
  // "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" ("T" and "Z" in either case); errors
  // name the text: `parsing time "x" as RFC 3339`.
  static Result<Time> Parse(std::string_view text);
  // A JSON string in Parse's form, or null (which leaves the time unchanged).
  Error UnmarshalJSON(std::string_view json);

  friend constexpr auto operator<=>(const Time& a, const Time& b) { return a.tp_ <=> b.tp_; }
  friend constexpr bool operator==(const Time& a, const Time& b) { return a.tp_ == b.tp_; }
  friend constexpr duration operator-(const Time& a, const Time& b) { return a.tp_ - b.tp_; }
  friend constexpr Time operator+(const Time& a, duration d) { return Time(a.tp_ + d); }
  friend constexpr Time operator-(const Time& a, duration d) { return Time(a.tp_ - d); }

 private:
  Clock::time_point tp_;
};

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
