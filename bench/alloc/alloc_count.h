// Counting heap allocations in benchmarks. Linking qx_bench_alloc replaces the global
// operator new and delete of the benchmark binary with ones that count every allocation and
// its bytes (the steady state of a hot path is expected to allocate nothing).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace qx::bench {

// Allocations and allocated bytes of the process so far.
uint64_t Allocations();
uint64_t AllocatedBytes();

// Counts what is allocated from its construction on (construct it after any warm-up, just
// before the timed loop) and reports it per iteration as benchmark counters.
class AllocScope {
 public:
  AllocScope() : allocs_(Allocations()), bytes_(AllocatedBytes()) {}

  // Sets the counter `allocs_name` (and `bytes_name` when given) to the allocations (bytes)
  // per iteration since construction.
  void Report(benchmark::State& state, const char* allocs_name,
              const char* bytes_name = nullptr) const {
    const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters[allocs_name] = static_cast<double>(Allocations() - allocs_) / n;
    if (bytes_name != nullptr) {
      state.counters[bytes_name] = static_cast<double>(AllocatedBytes() - bytes_) / n;
    }
  }

 private:
  uint64_t allocs_;
  uint64_t bytes_;
};

}  // namespace qx::bench
