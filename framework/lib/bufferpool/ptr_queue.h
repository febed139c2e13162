// A bounded first-in first-out queue of pointers whose pushes and pops never wait.
//
// Storage grows on demand up to the bound, so a queue with a large bound but little use pins
// little memory. Guarded by a plain mutex: every operation is a few loads and stores.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace qx::bufferpool::detail {

class PtrQueue {
 public:
  explicit PtrQueue(size_t capacity) : capacity_(capacity) {}
  PtrQueue(const PtrQueue&) = delete;
  PtrQueue& operator=(const PtrQueue&) = delete;

  // Queues p; false when the queue holds `capacity` pointers already.
  bool TryPush(void* p);
  // The oldest pointer, or nullptr when the queue is empty.
  void* TryPop();
  size_t Size() const;
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::vector<void*> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace qx::bufferpool::detail
