// Time for tasks: the runtime's one process clock.
//
// Every reading of the time goes through Now() (monotonic; deadlines are absolute points on
// it) or WallNow() (the calendar time), and every wait on time (Sleep, timers, deadlines of
// waits and connections, the netpoller's timeout) is measured on the same clock. Tests replace
// it with a VirtualClock (virtual_clock.h), which moves only when told.
//
// Process-wide state: the installed virtual clock (detail::g_virtual_clock), null in
// production. With none installed, Now() costs one predictable branch over the system clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qx::runtime {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

// The zero time: as a deadline it means "no deadline".
inline constexpr Time kNoDeadline{};

namespace detail {
struct VirtualState;
// The installed virtual clock, or null (set by VirtualClock only).
extern std::atomic<VirtualState*> g_virtual_clock;
Time VirtualNow(const VirtualState* vs) noexcept;
WallTime VirtualWallNow(const VirtualState* vs) noexcept;
}  // namespace detail

// The current monotonic time.
inline Time Now() noexcept {
  if (const detail::VirtualState* vs = detail::g_virtual_clock.load(std::memory_order_relaxed))
      [[unlikely]] {
    return detail::VirtualNow(vs);
  }
  return Clock::now();
}

// A reading of the monotonic time taken once in the calling processor's current scheduling
// round (the tasks run between two polls of the network) and shared by the tasks it runs, so
// it may lag Now() by up to the length of the round. For times that need no more
// precision than that (idle ages, last-use stamps); deadlines take Now(). Off the runtime's
// threads and under a virtual clock it is Now().
Time RoundNow() noexcept;

// The current wall-clock time. Under a virtual clock: its wall start plus the virtual time
// elapsed since it was installed.
inline WallTime WallNow() noexcept {
  if (const detail::VirtualState* vs = detail::g_virtual_clock.load(std::memory_order_relaxed))
      [[unlikely]] {
    return detail::VirtualWallNow(vs);
  }
  return std::chrono::system_clock::now();
}

// The current wall-clock time in whole seconds since the Unix epoch (expiry stamps, ids).
inline int64_t WallNowUnixSeconds() noexcept {
  return std::chrono::duration_cast<std::chrono::seconds>(WallNow().time_since_epoch()).count();
}

}  // namespace qx::runtime
