// VirtualClock: replaces the runtime's clock for a test, so that durations, timeouts, rates
// and periodic jobs are tested exactly and without waiting.
//
//   qx::runtime::VirtualClock clock;              // installed until it is destroyed
//   qx::runtime::Run([&] {
//     qx::runtime::Time t0 = qx::runtime::Now();
//     qx::runtime::Sleep(std::chrono::seconds(5));  // returns at once in real time...
//     assert(qx::runtime::Now() - t0 == std::chrono::seconds(5));  // ...exactly 5 s later
//   });
//
// The contract:
//  - Installing: one VirtualClock at a time, constructed while no Run is active (before Run,
//    or in plain test code); it raises qx::Panic otherwise. It may serve several Runs in a
//    row. Destroy it only while no Run is active; the system clock is back after that.
//  - Time: virtual monotonic time starts at the real monotonic time of construction (so
//    times taken before stay in the past) and moves only by Advance or auto-advance.
//    WallNow() is `wall_start` plus the virtual time elapsed.
//  - Everything that waits on time obeys it: Sleep and SleepUntil, timers, the timed waits
//    of Event, Semaphore and Chan, connection deadlines and the netpoller's wait. Real I/O
//    readiness still wakes tasks at once, in real time.
//  - Advance(d) moves time forward by d in steps: each pending timer (sleep, timer, deadline)
//    due within the next d fires at its own exact time, in order of due time, and the
//    runtime runs until no task is runnable and no I/O readiness is pending before the next
//    step. Timers due exactly at the end fire too. Advance returns once time has reached
//    now + d and that last step has settled. Tasks waiting on sockets or helper threads do not
//    hold it up. From a task it parks the task meanwhile; from a plain thread while a Run is
//    active it blocks that thread; with no Run active it just moves the time.
//  - Auto-advance (on by default): during a Run, time jumps to the earliest pending timer
//    when, and only when, all of this holds: every processor is idle (no runnable task, no
//    pending I/O readiness or wake-up), no timer is due already, no task waits on I/O without
//    a deadline, and no helper-thread call (Blocking, BlockingDetached) is running. A task
//    parked on a socket with no deadline, or on a helper thread, can be woken by the outside
//    world at any moment, so it holds time still until it wakes; a wait with a deadline does
//    not (its deadline is a timer like any other). So time never runs away while real I/O is
//    awaited, and with auto-advance a test sees exactly the times it would see if every
//    piece of work took no time. Waits on a Mutex, Chan or Event without a deadline do not
//    hold time: the runtime cannot tell that a plain thread will end them.
//  - Plain threads: their timed waits (a Chan, Event or Semaphore deadline, Sleep off a task)
//    end once virtual time reaches the deadline (noticed within a millisecond of real time),
//    but a plain thread never makes time jump: with no Run and no Advance, they wait.
//  - Concurrency: Advance, SetAutoAdvance and Now may be called from any task or thread.
#pragma once

#include <chrono>
#include <memory>

#include "platform/runtime/time.h"

namespace qx::runtime {

// 2026-01-01T00:00:00Z, the default wall time of a virtual clock.
inline constexpr WallTime kVirtualWallStart{std::chrono::seconds(1767225600)};

class VirtualClock {
 public:
  explicit VirtualClock(WallTime wall_start = kVirtualWallStart);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Moves virtual time forward by d (nothing when d <= 0); see above.
  void Advance(Duration d);
  // Turns auto-advance on or off (on by default).
  void SetAutoAdvance(bool on);
  // The virtual time (the same as runtime::Now() while installed).
  Time Now() const;

 private:
  std::unique_ptr<detail::VirtualState> s_;
};

}  // namespace qx::runtime
