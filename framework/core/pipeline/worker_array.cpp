#include "framework/core/pipeline/worker_array.h"

#include "framework/core/pipeline/pool_errors.h"

namespace qx::pipeline::detail {

Error WorkerStack::Insert(Worker* w) {
  items_.push_back(w);
  return {};
}

Worker* WorkerStack::Detach() {
  if (items_.empty()) return nullptr;
  Worker* w = items_.back();
  items_.pop_back();
  return w;
}

ptrdiff_t WorkerStack::Search(runtime::Time limit) const {
  ptrdiff_t low = 0;
  ptrdiff_t high = static_cast<ptrdiff_t>(items_.size()) - 1;
  while (low <= high) {
    ptrdiff_t mid = (low + high) / 2;
    if (limit < items_[mid]->recycle_time) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return high;
}

const std::vector<Worker*>& WorkerStack::RetrieveExpiry(runtime::Duration duration) {
  expiry_.clear();
  if (items_.empty()) return expiry_;
  ptrdiff_t last = Search(runtime::Now() - duration);
  if (last != -1) {
    expiry_.assign(items_.begin(), items_.begin() + last + 1);
    items_.erase(items_.begin(), items_.begin() + last + 1);
  }
  return expiry_;
}

void WorkerStack::Reset() {
  for (Worker* w : items_) w->Stop();
  items_.clear();
}

size_t LoopQueue::Len() const {
  if (size_ == 0) return 0;
  if (head_ == tail_) return full_ ? size_ : 0;
  if (head_ < tail_) return tail_ - head_;
  return size_ - head_ + tail_;
}

Error LoopQueue::Insert(Worker* w) {
  if (size_ == 0) return kErrQueueLengthIsZero;
  if (full_) return kErrQueueIsFull;
  items_[tail_] = w;
  tail_ = (tail_ + 1) % size_;
  if (tail_ == head_) full_ = true;
  return {};
}

Worker* LoopQueue::Detach() {
  if (IsEmpty()) return nullptr;
  Worker* w = items_[head_];
  items_[head_] = nullptr;
  head_ = (head_ + 1) % size_;
  full_ = false;
  return w;
}

ptrdiff_t LoopQueue::Search(runtime::Time limit) const {
  if (IsEmpty() || limit < items_[head_]->recycle_time) return -1;
  const ptrdiff_t n = static_cast<ptrdiff_t>(size_);
  const ptrdiff_t head = static_cast<ptrdiff_t>(head_);
  ptrdiff_t low = 0;
  // Positions 0 to Len - 1 counted from head, i.e. up to (tail - 1 - head + n) mod n.
  ptrdiff_t high = static_cast<ptrdiff_t>(Len()) - 1;
  while (low <= high) {
    ptrdiff_t mid = (low + high) / 2;
    if (limit < items_[(mid + head) % n]->recycle_time) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return (high + head + n) % n;
}

const std::vector<Worker*>& LoopQueue::RetrieveExpiry(runtime::Duration duration) {
  ptrdiff_t last = Search(runtime::Now() - duration);
  if (last == -1) {
    expiry_.clear();
    return expiry_;
  }
  expiry_.clear();
  size_t end = static_cast<size_t>(last);
  if (head_ <= end) {
    for (size_t i = head_; i <= end; i++) {
      expiry_.push_back(items_[i]);
      items_[i] = nullptr;
    }
  } else {
    for (size_t i = head_; i < size_; i++) {
      expiry_.push_back(items_[i]);
      items_[i] = nullptr;
    }
    for (size_t i = 0; i <= end; i++) {
      expiry_.push_back(items_[i]);
      items_[i] = nullptr;
    }
  }
  head_ = (end + 1) % size_;
  if (!expiry_.empty()) full_ = false;
  return expiry_;
}

void LoopQueue::Reset() {
  if (IsEmpty()) return;
  while (Worker* w = Detach()) w->Stop();
  items_.clear();
  items_.shrink_to_fit();
  size_ = head_ = tail_ = 0;
  full_ = false;
}

}  // namespace qx::pipeline::detail
