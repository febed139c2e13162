// Counts the program's heap allocations: replaces the global operator new and delete with ones
// that count each allocation and pair malloc with free. The replacement holds for the whole
// binary, so include this header in exactly one source of a test binary that holds only the
// allocation tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free; the compiler cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qx::testing::detail {
inline std::atomic<uint64_t> g_allocations{0};
}  // namespace qx::testing::detail

namespace qx::testing {
// The allocations made so far through operator new, by every thread.
inline uint64_t AllocationCount() { return detail::g_allocations.load(); }
}  // namespace qx::testing

void* operator new(size_t n) {
  qx::testing::detail::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  qx::testing::detail::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
