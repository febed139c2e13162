#include "framework/lib/bufferpool/ptr_queue.h"

#include <algorithm>

namespace qx::bufferpool::detail {

bool PtrQueue::TryPush(void* p) {
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ >= capacity_) return false;
  if (count_ == ring_.size()) {
    // Grow and unwrap: the live entries move to the front of the new ring.
    std::vector<void*> grown(std::min(capacity_, std::max<size_t>(16, ring_.size() * 2)));
    for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(grown);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = p;
  ++count_;
  return true;
}

void* PtrQueue::TryPop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ == 0) return nullptr;
  void* p = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return p;
}

size_t PtrQueue::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

}  // namespace qx::bufferpool::detail
