// PerProcessor<T>: one T per processor thread, each on its own cache lines, so that state
// written on every operation (counters, pools, locks of read-mostly data) is not bounced
// between threads.
//
// Local() is the slot of the calling processor thread (slot 0 off the runtime's threads).
// There are kSlots slots; processors beyond that share slots, which costs only speed, so a
// slot's T must still be safe to use from several threads (atomics, or a lock of its own).
// A PerProcessor outlives Runs of different processor counts unchanged.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/runtime/runtime.h"

namespace qx::runtime {

template <class T>
class PerProcessor {
 public:
  static constexpr size_t kSlots = 64;

  T& Local() { return slots_[Index()].value; }
  T& Slot(size_t i) { return slots_[i % kSlots].value; }
  const T& Slot(size_t i) const { return slots_[i % kSlots].value; }
  // The calling thread's slot number.
  static size_t Index() {
    const int p = ProcessorIndex();
    return p > 0 ? static_cast<size_t>(p) % kSlots : 0;
  }

  template <class F>
  void ForEach(F&& f) {
    for (Padded& s : slots_) f(s.value);
  }
  template <class F>
  void ForEach(F&& f) const {
    for (const Padded& s : slots_) f(s.value);
  }

 private:
  struct alignas(64) Padded {
    T value{};
  };
  std::array<Padded, kSlots> slots_;
};

}  // namespace qx::runtime

namespace qx::runtime {

// A counter that many processor threads change at once: each adds to its own slot, and a
// read sums the slots (a read that races with changes sees some of them).
class PerProcessorCounter {
 public:
  void Add(int64_t d) { slots_.Local().fetch_add(d, std::memory_order_relaxed); }
  int64_t Sum() const {
    int64_t sum = 0;
    slots_.ForEach(
        [&sum](const std::atomic<int64_t>& v) { sum += v.load(std::memory_order_relaxed); });
    return sum;
  }

 private:
  PerProcessor<std::atomic<int64_t>> slots_;
};

}  // namespace qx::runtime
