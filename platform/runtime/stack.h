// Task stacks: mmap'd, with a guard page below, pooled process-wide. Internal to the runtime.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define QX_RUNTIME_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_RUNTIME_ASAN 1
#endif
#endif

namespace qx::runtime::detail {

struct Stack {
  char* map = nullptr;  // start of the mapping (the guard page)
  size_t map_size = 0;
  char* bottom = nullptr;  // lowest usable byte
  size_t size = 0;         // usable bytes above bottom
  char* top() const { return bottom + size; }
};

// The usable size of every task stack (larger under AddressSanitizer, whose frames are bigger).
size_t StackSize();

// A stack from the pool, or a new mapping; raises qx::Panic when the system has no memory, or
// when the stacks mapped would take more than three quarters of the memory mappings the
// system allows a process (vm.max_map_count, each stack taking two).
Stack AcquireStack();
// Returns a stack to the pool (or unmaps it when the pool is full).
void ReleaseStack(const Stack& s);

}  // namespace qx::runtime::detail
