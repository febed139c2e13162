// Task stacks: mapped 64 at a time, each with a guard page below it, pooled process-wide.
// Internal to the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/result.h"

#if defined(__SANITIZE_ADDRESS__)
#define QX_RUNTIME_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_RUNTIME_ASAN 1
#endif
#endif

namespace qx::runtime::detail {

struct Stack {
  char* bottom = nullptr;  // lowest usable byte; the guard page lies just below it
  size_t size = 0;         // usable bytes above bottom
  char* top() const { return bottom + size; }
};

// The usable size of every task stack (larger under AddressSanitizer, whose frames are bigger).
size_t StackSize();

// A stack from the pool, or one of a new group of mappings; its top page is in memory already
// where the kernel can be asked for that in one call per few stacks. Raises qx::Panic when the
// system has no memory, or when the stacks mapped would take more than three quarters of the
// memory mappings the system allows a process (vm.max_map_count): a group of stacks takes one
// mapping where the kernel lays guard markers (MADV_GUARD_INSTALL), two per stack where the
// guard pages have to be protected pages instead.
Stack AcquireStack();
// Returns a stack to the pool. Beyond the pool's limit the stack's memory goes back to the
// system, a group of stacks at a time (their addresses stay reserved for later tasks).
void ReleaseStack(const Stack& s);

// How guard pages are made: markers that leave the mapping whole (madvise
// MADV_GUARD_INSTALL), or protected pages, each of which splits the mapping (mprotect).
enum class GuardKind : uint8_t { kMarker, kProtect };

// Makes each of the n pages starting at pages[i] (page-aligned) a guard page, of the kind
// given or, where the kernel refuses markers, protected pages; returns the kind made, or the
// error of the call that failed.
Result<GuardKind> InstallGuards(char* const* pages, size_t n, GuardKind kind);

}  // namespace qx::runtime::detail
