// Monotonic time for tasks: deadlines are absolute points on this clock.
#pragma once

#include <chrono>

namespace qx::runtime {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// The zero time: as a deadline it means "no deadline".
inline constexpr Time kNoDeadline{};

// The current monotonic time.
inline Time Now() noexcept { return Clock::now(); }

}  // namespace qx::runtime
