// The latency-sample collector: the latest N request times of a load run, and the figures
// and histogram bins computed from them once the run is over.
//
//   latency::Collector samples(10000);
//   samples.Add(elapsed);                        // from any number of tasks, without a lock
//   ...                                          // after every adder has ended:
//   latency::Summary s = latency::Summarize(samples, wall_time);
//   std::vector<latency::Bin> bins = latency::Histogram(samples.Sorted(), 10);
//
// Contract:
// - Add takes the next number of one atomic event counter and stores the sample with a
//   relaxed atomic store into the slot of that number modulo N, so the collector keeps the
//   latest N samples and counts every event. It allocates nothing and never blocks.
// - Sorted, Summarize and Histogram read the slots and must run only after every task that
//   adds has ended (the run's collecting loop waits for every worker first): a concurrent Add
//   may leave one slot holding an older sample.
// - Negative samples are stored as 0.
// - Memory: the slots come zeroed from the system and are touched only as samples reach
//   them, so a large capacity costs memory in proportion to the samples a run takes. A
//   capacity the system cannot hold throws std::bad_alloc.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace qx::latency {

using Duration = std::chrono::nanoseconds;

class Collector {
 public:
  // Keeps the latest `capacity` samples (at least 1).
  explicit Collector(size_t capacity);
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void Add(Duration d) {
    const uint64_t n = events_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<int64_t>(slots_[n % capacity_])
        .store(d.count() < 0 ? 0 : d.count(), std::memory_order_relaxed);
  }

  size_t Capacity() const { return capacity_; }
  // Every sample ever added.
  uint64_t Events() const { return events_.load(std::memory_order_relaxed); }
  // The kept samples: min(Events, Capacity).
  size_t Kept() const;
  // The kept samples in nanoseconds, in ascending order.
  std::vector<int64_t> Sorted() const;

 private:
  struct FreeSlots {
    void operator()(int64_t* p) const { std::free(p); }
  };
  const size_t capacity_;
  // Plain integers from calloc, read and written through std::atomic_ref: an array of
  // std::atomic would be written through (zeroed) when made.
  std::unique_ptr<int64_t[], FreeSlots> slots_;
  alignas(64) std::atomic<uint64_t> events_{0};
};

// The figures of the kept samples; every one is 0 when there is none.
struct Summary {
  uint64_t samples = 0;  // n, the kept samples
  uint64_t events = 0;   // E, every sample ever added
  Duration cumulative{0};
  Duration hmean{0};  // n / sum(1/s), cut to whole nanoseconds; 0 when a sample is 0
  Duration avg{0};    // cumulative / n, integer division
  Duration p50{0}, p75{0}, p95{0}, p99{0}, p999{0};
  Duration long5{0};   // mean of the slowest 5 %
  Duration short5{0};  // mean of the fastest 5 %
  Duration max{0}, min{0}, range{0};
  Duration stddev{0};  // population deviation from avg, cut to whole nanoseconds
  double rate = 0;     // events per second of `wall`; 0 when wall is not positive
};

// The figures from samples sorted in ascending order (as Sorted gives them).
Summary Summarize(std::span<const int64_t> sorted, uint64_t events, Duration wall);
inline Summary Summarize(const Collector& c, Duration wall) {
  const std::vector<int64_t> s = c.Sorted();
  return Summarize(s, c.Events(), wall);
}

// One histogram bin: samples from `lower` to `upper` (both included).
struct Bin {
  Duration lower{0};
  Duration upper{0};
  uint64_t count = 0;
};

// Bins of width range / bins (integer division) walked over the sorted samples: the first
// runs from the smallest sample to it plus the width, each next one from the bound before it
// plus 1 ns to that bound plus the width, the last of `bins` bins to the largest sample. A
// sample is counted in the bin whose bounds hold it; only bins that received a sample exist.
std::vector<Bin> Histogram(std::span<const int64_t> sorted, int bins);

}  // namespace qx::latency
