// Duration texts: "1h0m0s", "1m30s", "1.5s", "1.5ms", "0s"; parsing "300ms", "1.5h", "2h45m".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::conftree {

using Duration = std::chrono::nanoseconds;

// From one second up: hours, minutes and seconds with up to nine decimals, leading zero units
// left out; below one second one number with ns, µs or ms; zero as 0s; negatives with "-".
std::string FormatDuration(Duration d);

// An optional sign, then one or more decimal numbers (optional fraction) each followed by a
// unit among ns, us (µs, μs), ms, s, m, h; a lone "0" is allowed. Out-of-range values fail.
Result<Duration> ParseDuration(std::string_view text);

// Whole seconds and float seconds as durations; out of range is an error.
Result<Duration> DurationFromSeconds(int64_t s);
Result<Duration> DurationFromSeconds(uint64_t s);
Result<Duration> DurationFromSeconds(double s);

}  // namespace qx::conftree
