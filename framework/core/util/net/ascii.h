// ASCII case helpers for protocol texts (header names, schemes, host names), internal to
// this package.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace qx::util::detail {

inline char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

// Equal but for the case of ASCII letters.
inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerASCII(x) == LowerASCII(y);
         });
}

}  // namespace qx::util::detail
