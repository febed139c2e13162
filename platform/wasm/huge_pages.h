// Advising memory for transparent huge pages (internal to platform/wasm).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::wasm::detail {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Asks the kernel to back the whole huge pages that lie inside [p, p + bytes) with huge
// pages, so that the first write to each takes one fault instead of one per small page.
// Advice only: nothing changes where the kernel refuses it or has huge pages off.
void AdviseHugePages(void* p, size_t bytes);

}  // namespace qx::wasm::detail
