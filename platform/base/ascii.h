// ASCII letter case for protocol and configuration words (schemes, header names, level
// names, "inf"): bytes outside A-Z and a-z compare and convert as they are, whatever the
// locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace qx {

// c with A-Z made a-z.
constexpr char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when a and b are equal but for the case of ASCII letters ("NaN" and "nan").
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerASCII(x) == LowerASCII(y);
         });
}

}  // namespace qx
