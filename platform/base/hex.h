// Reading hexadecimal digits, for every reader of escapes and hexadecimal numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx {
namespace detail {

// The digit value of each byte, or -1.
inline constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[i] = i >= '0' && i <= '9'   ? static_cast<int8_t>(i - '0')
           : i >= 'a' && i <= 'f' ? static_cast<int8_t>(i - 'a' + 10)
           : i >= 'A' && i <= 'F' ? static_cast<int8_t>(i - 'A' + 10)
                                  : int8_t{-1};
  }
  return t;
}();

}  // namespace detail

// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1 for any other byte.
constexpr int HexDigit(char c) { return detail::kHexDigits[static_cast<unsigned char>(c)]; }

// The value of the first `n` bytes of `s` (n from 1 to 8) read as hexadecimal digits, most
// significant first ("00e9" is 0xe9); -1 when `s` is shorter than `n` or one of them is not a
// hexadecimal digit. A sign, a "0x" prefix or a blank is not a digit.
constexpr int64_t HexPrefix(std::string_view s, size_t n) {
  if (n == 0 || n > 8 || s.size() < n) return -1;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace qx
