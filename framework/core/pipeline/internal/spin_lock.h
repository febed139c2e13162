// SpinLock: a one-word lock for critical sections of a few instructions that never suspend.
//
//   internal::SpinLock lock;
//   lock.Lock(); ...; lock.Unlock();      // or std::lock_guard / std::unique_lock
//
// Lock tries to take the word (0 free, 1 held); after each failed try it yields the processor
// thread 1, 2, 4, 8 and then 16 times before trying again. A holder must never park its task
// (no channel, no sleep, no runtime lock) while holding it: another task on the same
// processor thread would spin against a holder that cannot run.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx::pipeline::internal {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock();
  bool TryLock();
  void Unlock() { word_.store(0, std::memory_order_release); }
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace qx::pipeline::internal
