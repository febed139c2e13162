// Timers: run a function, or deliver the time on a channel, once a duration has passed.
//
// Stop and Reset may be called from any task or thread. Stop returns true when it stopped a
// pending timer; false means the timer had fired already (its function was started, or its
// time was sent) or was stopped. The usual stop-and-drain of a channel timer before reusing
// it is:  if (!t.Stop()) (void)t.C().TryRecv();
// Timers belong to the Run they were armed in; one still pending when Run ends is dropped.
#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/chan.h"
#include "platform/runtime/time.h"

namespace qx::runtime {

namespace detail {
struct TimerState;
}  // namespace detail

class Timer {
 public:
  // An inert timer: Stop and Reset do nothing and return false.
  Timer() = default;

  bool Stop();
  // Re-arms the timer to fire d from now; true when it was pending. Raises qx::Panic outside
  // Run.
  bool Reset(Duration d);
  // The channel of a timer made by NewTimer (capacity 1); an empty channel for AfterFunc.
  const Chan<Time>& C() const { return c_; }

 private:
  friend Timer AfterFunc(Duration d, std::function<void()> fn);
  friend Timer NewTimer(Duration d);
  std::shared_ptr<detail::TimerState> s_;
  Chan<Time> c_{1};
};

// Starts fn as a new task once d has passed (unless stopped first). Raises qx::Panic outside
// Run.
Timer AfterFunc(Duration d, std::function<void()> fn);
// A timer that sends the current time on C() once d has passed. Raises qx::Panic outside Run.
Timer NewTimer(Duration d);

}  // namespace qx::runtime
