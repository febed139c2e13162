#include "platform/wasm/huge_pages.h"

#include <sys/mman.h>

namespace qx::wasm::detail {

void AdviseHugePages(void* p, size_t bytes) {
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const uintptr_t end = (start + bytes) / kHugePageBytes * kHugePageBytes;
  if (from < end) (void)madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

}  // namespace qx::wasm::detail
