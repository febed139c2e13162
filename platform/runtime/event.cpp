#include "platform/runtime/event.h"

namespace qx::runtime {

void Event::Set() {
  detail::WaitQueue all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (set_.load(std::memory_order_relaxed)) return;
    set_.store(true, std::memory_order_release);
    all = waiters_.TakeAll();
  }
  detail::UnparkAll(all);
}

bool Event::Wait(Time deadline) {
  if (IsSet()) return true;
  mu_.lock();
  if (set_.load(std::memory_order_relaxed)) {
    mu_.unlock();
    return true;
  }
  return detail::ParkQueued(waiters_, mu_, deadline);
}

void Event::Wait() { Wait(kNoDeadline); }

}  // namespace qx::runtime
