// The named rate limiters: one process-wide registry from (category, key) to a Limiter, so
// that independent tasks naming the same pair share one rate.
//
// Process-wide state of this package: the registry, created empty at start; limiters are
// never removed, so a returned reference stays valid for the life of the process.
#pragma once

#include <chrono>
#include <string_view>

#include "framework/core/rate/limiter.h"

namespace qx::rate {

// Gives the limiter of (category, key), making it on the first call with a rate of
// max_requests per `interval` (one event every interval / max_requests, an integer division
// of nanoseconds) and a burst of max(burst, max_requests); max_requests of 0 or less means an
// unlimited rate. Later calls with the same pair get the same limiter whatever their other
// arguments. Safe for concurrent use.
Limiter& GetRateLimiter(std::string_view category, std::string_view key, int max_requests,
                        int burst, std::chrono::nanoseconds interval);

}  // namespace qx::rate
