// Waits for a group of tasks to finish: Add before starting each, Done when each ends, Wait
// until the count is back to zero.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/runtime/wait.h"

namespace qx::runtime {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (may be negative) to the count; raises qx::Panic when it would go below zero.
  void Add(int64_t n = 1);
  void Done() { Add(-1); }
  // Returns once the count is zero.
  void Wait();

 private:
  std::mutex mu_;
  int64_t count_ = 0;
  detail::WaitQueue waiters_;
};

}  // namespace qx::runtime
