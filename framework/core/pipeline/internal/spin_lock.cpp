#include "framework/core/pipeline/internal/spin_lock.h"

#include <thread>

namespace qx::pipeline::internal {

namespace {
constexpr int kMaxBackoff = 16;
}  // namespace

bool SpinLock::TryLock() {
  uint32_t expected = 0;
  return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed);
}

void SpinLock::Lock() {
  int backoff = 1;
  while (!TryLock()) {
    // The thread, not the task, yields: a holder never parks, so it runs on another thread
    // and a runtime Yield (which may unwind a task at shutdown) is not needed here.
    for (int i = 0; i < backoff; i++) std::this_thread::yield();
    if (backoff < kMaxBackoff) backoff <<= 1;
  }
}

}  // namespace qx::pipeline::internal
