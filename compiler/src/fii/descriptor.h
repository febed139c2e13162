// Buffer descriptors of the module's calling convention: one unsigned 64-bit value with the
// offset of the first byte in the module's memory in bits 0-31, the length in bits 32-62 and,
// in a result of `process`, bit 63 set when the text is an error report.
#pragma once

#include <cstdint>

namespace qx::compiler {

inline constexpr uint64_t kErrorBit = uint64_t{1} << 63;
// Lengths must stay below 2^31 to fit their field.
inline constexpr uint64_t kMaxBufferLength = (uint64_t{1} << 31) - 1;

constexpr uint64_t PackDescriptor(uint32_t offset, uint32_t length, bool is_error = false) {
  return uint64_t{offset} | (uint64_t{length & kMaxBufferLength} << 32) |
         (is_error ? kErrorBit : 0);
}
constexpr uint32_t DescriptorOffset(uint64_t d) { return static_cast<uint32_t>(d); }
constexpr uint32_t DescriptorLength(uint64_t d) {
  return static_cast<uint32_t>((d >> 32) & kMaxBufferLength);
}
constexpr bool DescriptorIsError(uint64_t d) { return (d & kErrorBit) != 0; }

}  // namespace qx::compiler
