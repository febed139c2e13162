// ASCII case helpers for protocol texts (header names, schemes, host names), internal to
// this package.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/ascii.h"

namespace qx::util::detail {

// s with A-Z made a-z (EqualFoldASCII, for comparing, is in platform/base/ascii.h).
inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ::qx::LowerASCII(c);
  return out;
}

}  // namespace qx::util::detail
