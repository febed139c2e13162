// Mutex and CondVar for tasks: a task that waits parks instead of blocking its processor.
// Both also work from plain threads (which then block). Lock hands ownership over in arrival
// order. For short critical sections that never wait, a std::mutex is cheaper.
#pragma once

#include <mutex>

#include "platform/runtime/time.h"
#include "platform/runtime/wait.h"

namespace qx::runtime {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  bool TryLock();
  void Unlock();
  // For std::lock_guard / std::unique_lock.
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::mutex mu_;
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Atomically unlocks m and waits for Signal or Broadcast; locks m again before returning
  // (also when the task is being unwound). Wake-ups may be spurious: wait in a loop.
  void Wait(Mutex& m);
  // As Wait, but gives up at the deadline: false when it passed without a wake-up.
  bool Wait(Mutex& m, Time deadline);
  void Signal();
  void Broadcast();

 private:
  std::mutex mu_;
  detail::WaitQueue waiters_;
};

}  // namespace qx::runtime
