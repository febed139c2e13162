// Byte and size conversions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx::util {

// Big-endian value of 1 or more bytes; bytes beyond the fourth push the first ones out.
uint32_t BytesToUint32(std::string_view b);
// Writes v into the first four bytes of buf (at least 4 bytes), most significant first.
void Uint32toBytes(std::span<char> buf, uint32_t v);
// Empty bytes give 0; otherwise the first 8 bytes read big-endian (fewer than 8 non-empty
// bytes read as if padded with zeros at the end).
int64_t BytesToInt64(std::string_view b);

// A short size text in steps of 1024 with one decimal, a trailing ".0" removed:
// 0 -> "0", 500 -> "500B", 1536 -> "1.5K", 1048576 -> "1M", 2^40 -> "1T".
std::string ByteSize(uint64_t n);

// A byte count printed with two decimals and a unit: 512 -> "512.00bytes",
// 1024 -> "1024.00bytes", 1536 -> "1.50KB", 3221225472 -> "3.00GB" (the thresholds are strict).
struct ByteValue {
  double Size = 0;
  std::string String() const;
};

// Views of the same memory without copying; the bytes must not change while a view is in use.
inline std::string_view UnsafeBytesToString(std::span<const char> b) {
  return std::string_view(b.data(), b.size());
}
inline std::span<const char> UnsafeStringToBytes(std::string_view s) {
  return std::span<const char>(s.data(), s.size());
}

// A copy of s in which every non-overlapping occurrence of `from`, left to right, is `to`.
std::string ReplaceByte(std::string_view s, std::string_view from, std::string_view to);

}  // namespace qx::util
