// A counting semaphore for tasks (and plain threads). Permits go to waiters in arrival order.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/runtime/time.h"
#include "platform/runtime/wait.h"

namespace qx::runtime {

class Semaphore {
 public:
  explicit Semaphore(int64_t permits) : count_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes one permit, waiting as long as it takes.
  void Acquire();
  // Takes one permit, waiting at most until the deadline: false when it passed first.
  bool Acquire(Time deadline);
  // Takes one permit when one is free now.
  bool TryAcquire();
  // Gives one permit back (to the longest waiter, if any).
  void Release();
  // Permits free now (for reports and tests).
  int64_t Available();

 private:
  std::mutex mu_;
  int64_t count_;
  detail::WaitQueue waiters_;
};

}  // namespace qx::runtime
