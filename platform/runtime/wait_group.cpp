#include "platform/runtime/wait_group.h"

#include "platform/base/error.h"

namespace qx::runtime {

void WaitGroup::Add(int64_t n) {
  detail::WaitQueue all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ + n < 0) throw Panic("runtime: negative WaitGroup counter");
    count_ += n;
    if (count_ != 0) return;
    all = waiters_.TakeAll();
  }
  detail::UnparkAll(all);
}

void WaitGroup::Wait() {
  mu_.lock();
  if (count_ == 0) {
    mu_.unlock();
    return;
  }
  detail::ParkQueued(waiters_, mu_, kNoDeadline);
}

}  // namespace qx::runtime
