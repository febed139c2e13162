#include "platform/runtime/stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/error.h"

#ifdef QX_RUNTIME_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qx::runtime::detail {
namespace {

#ifdef QX_RUNTIME_ASAN
constexpr size_t kStackSize = 1024 * 1024;
#else
constexpr size_t kStackSize = 256 * 1024;
#endif
// Stacks kept for reuse; beyond this they are unmapped.
constexpr size_t kPoolLimit = 4096;
// Each stack takes two of the process's memory mappings (the guard page and the rest). Stacks
// may use the system's limit on them (vm.max_map_count) only up to this share, so that the
// allocator, the libraries and the threads still find mappings when tasks abound.
constexpr int64_t kStackMapShareNum = 3;
constexpr int64_t kStackMapShareDen = 4;
constexpr int64_t kDefaultMaxMapCount = 65530;

// Process-wide: the number of stacks mapped now, pooled ones included.
std::atomic<int64_t> g_mapped_stacks{0};

// The system's limit on a process's memory mappings, read once.
int64_t MaxMapCount() {
  static const int64_t kLimit = [] {
    int64_t limit = kDefaultMaxMapCount;
    if (std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "re")) {
      long long v = 0;
      if (std::fscanf(f, "%lld", &v) == 1 && v > 0) limit = v;
      std::fclose(f);
    }
    return limit;
  }();
  return kLimit;
}

// The most stacks that may be mapped at once.
int64_t MaxMappedStacks() { return MaxMapCount() / 2 * kStackMapShareNum / kStackMapShareDen; }

// Process-wide: the pool of free stacks (touched only on task start and exit).
struct StackPool {
  std::mutex mu;
  std::vector<Stack> free;
};
StackPool& GetStackPool() {
  static StackPool* pool =
      new StackPool;  // never destroyed: tasks may end during static destruction
  return *pool;
}

size_t PageSize() {
  static const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return kPage;
}

}  // namespace

size_t StackSize() { return kStackSize; }

Stack AcquireStack() {
  StackPool& pool = GetStackPool();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.free.empty()) {
      Stack s = pool.free.back();
      pool.free.pop_back();
      return s;
    }
  }
  if (g_mapped_stacks.fetch_add(1, std::memory_order_relaxed) >= MaxMappedStacks()) {
    g_mapped_stacks.fetch_sub(1, std::memory_order_relaxed);
    throw Panic("runtime: cannot map a task stack: " + std::to_string(MaxMappedStacks()) +
                " tasks are as many as the system's limit on memory mappings (vm.max_map_count " +
                std::to_string(MaxMapCount()) + ") allows");
  }
  const size_t page = PageSize();
  Stack s;
  s.map_size = kStackSize + page;
  void* p = mmap(nullptr, s.map_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    g_mapped_stacks.fetch_sub(1, std::memory_order_relaxed);
    throw Panic(std::string("runtime: cannot map a task stack: ") + std::strerror(errno));
  }
  s.map = static_cast<char*>(p);
  // Stacks grow down: the lowest page traps an overflow instead of corrupting memory.
  if (mprotect(s.map, page, PROT_NONE) != 0) {
    munmap(s.map, s.map_size);
    g_mapped_stacks.fetch_sub(1, std::memory_order_relaxed);
    throw Panic(std::string("runtime: cannot protect a stack guard page: ") + std::strerror(errno));
  }
  s.bottom = s.map + page;
  s.size = kStackSize;
  return s;
}

void ReleaseStack(const Stack& s) {
#ifdef QX_RUNTIME_ASAN
  // A finished task has returned from every frame but its root ones at the top (and a throw
  // unpoisons what it unwinds), so only the top can still be poisoned for the next task.
  constexpr size_t kRootFrames = 64 * 1024;
  ASAN_UNPOISON_MEMORY_REGION(s.top() - kRootFrames, kRootFrames);
#endif
  StackPool& pool = GetStackPool();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.free.size() < kPoolLimit) {
      pool.free.push_back(s);
      return;
    }
  }
#ifdef QX_RUNTIME_ASAN
  ASAN_UNPOISON_MEMORY_REGION(s.bottom, s.size);  // a later mapping here must start clean
#endif
  munmap(s.map, s.map_size);
  g_mapped_stacks.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace qx::runtime::detail
