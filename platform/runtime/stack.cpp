#include "platform/runtime/stack.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/errors.h"

#ifdef QX_RUNTIME_ASAN
#include <sanitizer/asan_interface.h>
#endif

#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

namespace qx::runtime::detail {
namespace {

#ifdef QX_RUNTIME_ASAN
constexpr size_t kStackSize = 1024 * 1024;
#else
constexpr size_t kStackSize = 256 * 1024;
#endif
// Stacks mapped by one mmap. Each new stack used to cost a mapping, a guard and a first touch
// that trapped, which on a virtual machine whose page faults are slow made starting thousands
// of tasks slow; a group costs one mapping, one call for its guards and one for each batch of
// its top pages.
constexpr size_t kGroupStacks = 64;
// Stacks whose top pages are put in memory by one call, as they are first handed out. A whole
// group at once would leave most of the last group's tops in memory and unused when a run's
// tasks number a little more than a multiple of the group (or far fewer than one group).
constexpr size_t kPopulateBatch = 16;
static_assert(kPopulateBatch <= kGroupStacks);
// Stacks kept in memory for reuse; beyond this a released stack's memory goes back to the
// system.
constexpr size_t kPoolLimit = 4096;
// Stacks may use the system's limit on a process's memory mappings (vm.max_map_count) only up
// to this share, so that the allocator, the libraries and the threads still find mappings when
// tasks abound.
constexpr int64_t kStackMapShareNum = 3;
constexpr int64_t kStackMapShareDen = 4;
constexpr int64_t kDefaultMaxMapCount = 65530;
// The calling process, for process_madvise (kernels since 6.14; older ones refuse it).
constexpr int kPidfdSelf = -10000;

// Process-wide: the mappings the stacks take now and the stacks in them (pooled ones included;
// stacks are never unmapped, so both only grow, with the most tasks alive at once).
std::atomic<int64_t> g_stack_maps{0};
std::atomic<int64_t> g_mapped_stacks{0};
// Process-wide: the guard kind of the next group (kProtect once the kernel refused markers),
// and whether the kernel takes a group's top pages in one call.
std::atomic<GuardKind> g_guard_kind{GuardKind::kMarker};
std::atomic<bool> g_batch_populate{true};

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

int64_t MaxStackMaps() { return MaxMapCount() * kStackMapShareNum / kStackMapShareDen; }

// The mappings a group of stacks takes with guards of the kind given.
int64_t GroupMaps(GuardKind kind) {
  return kind == GuardKind::kMarker ? 1 : 2 * static_cast<int64_t>(kGroupStacks);
}

// Process-wide: the free stacks (touched only on task start and exit): `warm` ones keep their
// memory, `fresh` ones of new groups have none yet, `leaving` ones are to give it back (a
// group at a time, in one call), `cold` ones gave it back. Each list hands out its lowest
// addresses first (from the back).
struct StackPool {
  std::mutex mu;
  std::vector<Stack> warm;
  std::vector<Stack> fresh;
  std::vector<Stack> leaving;
  std::vector<Stack> cold;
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

// Gives the advice for the n ranges of len bytes starting at starts[i] in one call; false when
// the kernel cannot take it so (the caller then does without or range by range).
bool AdviseEach(char* const* starts, size_t n, size_t len, int advice) {
  std::array<iovec, kGroupStacks> iov;
  for (size_t done = 0; done < n;) {
    const size_t m = std::min(n - done, iov.size());
    for (size_t i = 0; i < m; ++i) iov[i] = {starts[done + i], len};
    const long r = syscall(SYS_process_madvise, kPidfdSelf, iov.data(), m, advice, 0);
    if (r != static_cast<long>(m * len)) return false;
    done += m;
  }
  return true;
}

// Puts the top pages of the n stacks in memory, in one call where the kernel takes that: a
// task's first frames (its context, its function's first calls) lie in its top page, and in
// memory at once they cost no trap each when the task starts.
void PopulateTops(const Stack* stacks, size_t n) {
  if (!g_batch_populate.load(std::memory_order_relaxed)) return;
  std::array<char*, kPopulateBatch> tops;
  for (size_t i = 0; i < n; ++i) tops[i] = stacks[i].top() - PageSize();
  if (!AdviseEach(tops.data(), n, PageSize(), MADV_POPULATE_WRITE)) {
    g_batch_populate.store(false, std::memory_order_relaxed);
  }
}

[[noreturn]] void RefuseStack() {
  throw Panic("runtime: cannot map a task stack: " +
              std::to_string(g_mapped_stacks.load(std::memory_order_relaxed)) +
              " tasks are as many as the system's limit on memory mappings (vm.max_map_count " +
              std::to_string(MaxMapCount()) + ") allows");
}

// Maps a new group of stacks: returns one, and puts the others in the pool.
Stack MapGroup() {
  GuardKind kind = g_guard_kind.load(std::memory_order_relaxed);
  int64_t maps = GroupMaps(kind);
  if (g_stack_maps.fetch_add(maps, std::memory_order_relaxed) + maps > MaxStackMaps()) {
    g_stack_maps.fetch_sub(maps, std::memory_order_relaxed);
    RefuseStack();
  }
  const size_t page = PageSize();
  const size_t slot = page + kStackSize;
  void* p = mmap(nullptr, slot * kGroupStacks, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    const int e = errno;
    g_stack_maps.fetch_sub(maps, std::memory_order_relaxed);
    throw Panic(std::string("runtime: cannot map a task stack: ") + std::strerror(e));
  }
  char* base = static_cast<char*>(p);
  // Stacks grow down: the lowest page of each slot traps an overflow instead of corrupting the
  // stack below.
  std::array<char*, kGroupStacks> guards;
  for (size_t i = 0; i < kGroupStacks; ++i) guards[i] = base + i * slot;
  Result<GuardKind> made = InstallGuards(guards.data(), kGroupStacks, kind);
  if (made && *made != kind) {
    g_guard_kind.store(*made, std::memory_order_relaxed);
    const int64_t more = GroupMaps(*made) - maps;
    maps += more;
    if (g_stack_maps.fetch_add(more, std::memory_order_relaxed) + more > MaxStackMaps()) {
      munmap(base, slot * kGroupStacks);
      g_stack_maps.fetch_sub(maps, std::memory_order_relaxed);
      RefuseStack();
    }
  }
  if (!made) {
    munmap(base, slot * kGroupStacks);
    g_stack_maps.fetch_sub(maps, std::memory_order_relaxed);
    throw Panic("runtime: cannot protect a stack guard page: " +
                std::string(made.error().Message()));
  }
  std::array<Stack, kPopulateBatch> first;
  for (size_t i = 0; i < kPopulateBatch; ++i) first[i] = Stack{guards[i] + page, kStackSize};
  PopulateTops(first.data(), kPopulateBatch);
  g_mapped_stacks.fetch_add(kGroupStacks, std::memory_order_relaxed);
  StackPool& pool = GetStackPool();
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    for (size_t i = kGroupStacks - 1; i >= kPopulateBatch; --i) {
      pool.fresh.push_back(Stack{guards[i] + page, kStackSize});
    }
    for (size_t i = kPopulateBatch - 1; i > 0; --i) pool.warm.push_back(first[i]);
  }
  return first[0];
}

}  // namespace

size_t StackSize() { return kStackSize; }

Result<GuardKind> InstallGuards(char* const* pages, size_t n, GuardKind kind) {
  if (kind == GuardKind::kMarker) {
    if (AdviseEach(pages, n, PageSize(), MADV_GUARD_INSTALL)) return GuardKind::kMarker;
    // One by one where the kernel cannot take them in one call; protected pages where it has
    // no guard markers at all.
    size_t i = 0;
    while (i < n && madvise(pages[i], PageSize(), MADV_GUARD_INSTALL) == 0) ++i;
    if (i == n) return GuardKind::kMarker;
    if (i > 0 || (errno != EINVAL && errno != ENOSYS)) return ErrnoError("madvise", errno);
  }
  for (size_t i = 0; i < n; ++i) {
    if (mprotect(pages[i], PageSize(), PROT_NONE) != 0) return ErrnoError("mprotect", errno);
  }
  return GuardKind::kProtect;
}

Stack AcquireStack() {
  StackPool& pool = GetStackPool();
  std::array<Stack, kPopulateBatch> batch;
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.warm.empty()) {
      // Fresh stacks a batch at a time, lowest first: all but this task's become warm at once,
      // and their tops go into memory by one call outside the lock. (A stack taken before that
      // call pays only the trap it would have paid without it: the call keeps what a page
      // holds.)
      while (n < kPopulateBatch && !pool.fresh.empty()) {
        batch[n++] = pool.fresh.back();
        pool.fresh.pop_back();
      }
      for (size_t i = n; i > 1; --i) pool.warm.push_back(batch[i - 1]);
    }
    if (n == 0) {
      std::vector<Stack>& from = !pool.warm.empty()      ? pool.warm
                                 : !pool.leaving.empty() ? pool.leaving
                                                         : pool.cold;
      if (!from.empty()) {
        Stack s = from.back();
        from.pop_back();
        return s;
      }
    }
  }
  if (n == 0) return MapGroup();
  PopulateTops(batch.data(), n);
  return batch[0];
}

void ReleaseStack(const Stack& s) {
#ifdef QX_RUNTIME_ASAN
  // A finished task has returned from every frame but its root ones at the top (its entry and
  // the switch out of it; a throw unpoisons what it unwinds), so only the top can still be
  // poisoned for the next task. Two pages hold those frames with room to spare; more would
  // cost every stack given back the sanitizer's records of memory its task never used.
  constexpr size_t kRootFrames = 8 * 1024;
  ASAN_UNPOISON_MEMORY_REGION(s.top() - kRootFrames, kRootFrames);
#endif
  StackPool& pool = GetStackPool();
  std::vector<Stack> leave;
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.warm.size() < kPoolLimit) {
      pool.warm.push_back(s);
      return;
    }
    pool.leaving.push_back(s);
    if (pool.leaving.size() < kGroupStacks) return;
    leave.swap(pool.leaving);
  }
  // Memory given back costs the other processors' threads a flush of their address caches:
  // for a group at once, where the kernel takes the group in one call. (The addresses stay
  // reserved, so their sanitizer state needs nothing more than a pooled stack's.)
  std::array<char*, kGroupStacks> bottoms;
  for (size_t i = 0; i < leave.size(); ++i) bottoms[i] = leave[i].bottom;
  if (!AdviseEach(bottoms.data(), leave.size(), kStackSize, MADV_DONTNEED)) {
    for (const Stack& l : leave) madvise(l.bottom, l.size, MADV_DONTNEED);
  }
  std::lock_guard<std::mutex> lock(pool.mu);
  pool.cold.insert(pool.cold.end(), leave.begin(), leave.end());
}

}  // namespace qx::runtime::detail
