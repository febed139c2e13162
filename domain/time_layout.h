// Time texts of the time variables: layouts written in the reference-time notation.
//
// A layout is the text in which the reference moment, Monday 2 January 2006 15:04:05 in a
// zone 7 hours west of UTC named MST, would be written. Each element of that moment found in
// the layout is replaced by the same element of the time being written; every other byte is
// copied:
//   year 2006 06 | month January Jan 01 1 | day 02 2 _2, day of year 002 __2 |
//   weekday Monday Mon | hour 15 03 3, PM pm | minute 04 4 | second 05 5 |
//   fraction .000 (fixed digits) .999 (trailing zeros and a bare point dropped), also with
//   "," | offset -0700 -07:00 -07 -070000 -07:00:00, the same with Z for "Z" at UTC |
//   zone MST (the abbreviation; the offset as -0700 when the zone has none).
// "Jan" and "Mon" count only when no lower-case letter follows them (so "Month" is text).
//
//   FormatLayout(out, t, Zone::UTC(), "2006-01-02T15:04:05.000");  // 2026-01-01T00:00:00.000
#pragma once

#include <cctz/time_zone.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::domain {

using WallTime = std::chrono::system_clock::time_point;

// The full time text: "2006-01-02 15:04:05.999999999 -0700 MST".
inline constexpr std::string_view kFullTimeLayout = "2006-01-02 15:04:05.999999999 -0700 MST";
// The short UTC text of now_utc_lite: "2006-01-02T15:04:05.000".
inline constexpr std::string_view kLiteTimeLayout = "2006-01-02T15:04:05.000";

// A time zone: its offset and abbreviation at any moment.
class Zone {
 public:
  static Zone UTC();
  // The zone of the process (the TZ setting, else the system's local zone).
  static Zone Local();
  // A zone of the time-zone database, such as "America/New_York"; an error naming it when
  // the database does not know it.
  static Result<Zone> Load(std::string_view name);

  struct At {
    int offset_seconds;  // east of UTC
    const char* abbreviation;
  };
  At Lookup(WallTime t) const;
  const cctz::time_zone& tz() const { return tz_; }

 private:
  explicit Zone(cctz::time_zone tz) : tz_(tz) {}
  cctz::time_zone tz_;
};

// Appends t, seen in zone, written in layout to out.
void FormatLayout(std::string& out, WallTime t, const Zone& zone, std::string_view layout);
std::string FormatLayout(WallTime t, const Zone& zone, std::string_view layout);

}  // namespace qx::domain
