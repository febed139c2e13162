// A one-shot event: Set once, and every present and future Wait returns. For tasks and plain
// threads; Set may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/runtime/time.h"
#include "platform/runtime/wait.h"

namespace qx::runtime {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event and wakes every waiter; later calls do nothing.
  void Set();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  void Wait();
  // Waits at most until the deadline: true when the event is set.
  bool Wait(Time deadline);

 private:
  std::mutex mu_;
  std::atomic<bool> set_{false};
  detail::WaitQueue waiters_;
};

}  // namespace qx::runtime
