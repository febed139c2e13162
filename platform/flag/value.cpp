#include "platform/flag/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace qx::flag {

const Error kErrSyntax = NewError("invalid syntax");
const Error kErrRange = NewError("value out of range");

Result<bool> ParseOptionBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    return false;
  }
  return kErrSyntax;
}

Result<int64_t> ParseOptionInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0') {
    char p = text[1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) text.remove_prefix(2);
  }
  // from_chars accepts a sign of its own; the sign was taken above, so a second one is bad.
  if (text.empty() || text[0] == '+' || text[0] == '-') return kErrSyntax;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) return kErrRange;
  if (ec != std::errc() || end != text.data() + text.size()) return kErrSyntax;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMaxPositive + 1) return kErrRange;
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return kErrRange;
  return static_cast<int64_t>(magnitude);
}

Result<double> ParseOptionFloat(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return kErrSyntax;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `v` alone on both overflow and underflow; strtod tells them apart.
    // Underflow to a subnormal or zero is a fine value; overflow is not.
    std::string copy(text);
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return kErrRange;
    return negative ? -v : v;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return kErrSyntax;
  return negative ? -v : v;
}

}  // namespace qx::flag
