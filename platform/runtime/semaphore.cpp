#include "platform/runtime/semaphore.h"

namespace qx::runtime {

bool Semaphore::Acquire(Time deadline) {
  mu_.lock();
  if (count_ > 0) {
    --count_;
    mu_.unlock();
    return true;
  }
  // Release hands its permit over directly; a timed-out waiter got none.
  return detail::ParkQueued(waiters_, mu_, deadline);
}

void Semaphore::Acquire() { Acquire(kNoDeadline); }

bool Semaphore::TryAcquire() {
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

void Semaphore::Release() {
  mu_.lock();
  detail::Waiter* w = waiters_.PopFront();
  if (w == nullptr) ++count_;
  mu_.unlock();
  if (w) detail::Unpark(*w);
}

int64_t Semaphore::Available() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

}  // namespace qx::runtime
