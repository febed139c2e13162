#include "framework/lib/conftree/parse/duration.h"

#include <cstdint>
#include <limits>
#include <string>

#include "framework/lib/conftree/parse/numtext.h"
#include "platform/base/quote.h"

namespace qx::conftree::parse {

namespace {

Error InvalidDuration(std::string_view text) { return NewError("invalid duration " + Quote(text)); }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return InvalidDuration(text);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return InvalidDuration(text);
    uint64_t whole = 0;
    bool overflow = false;
    size_t i = 0;
    bool digits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      digits = true;
      if (whole > (kMax - static_cast<uint64_t>(s[i] - '0')) / 10) overflow = true;
      if (!overflow) whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    uint64_t frac = 0;
    uint64_t scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        digits = true;
        if (scale <= kMax / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
    }
    if (!digits || overflow) return InvalidDuration(text);
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) {
      return NewError("missing unit in duration " + Quote(text));
    }
    uint64_t mult;
    if (unit == "ns") {
      mult = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      mult = 1000;
    } else if (unit == "ms") {
      mult = 1000000;
    } else if (unit == "s") {
      mult = 1000000000ULL;
    } else if (unit == "m") {
      mult = 60ULL * 1000000000ULL;
    } else if (unit == "h") {
      mult = 3600ULL * 1000000000ULL;
    } else {
      return NewError("unknown unit " + Quote(unit) + " in duration " + Quote(text));
    }
    if (whole > kMax / mult) return InvalidDuration(text);
    uint64_t v = whole * mult;
    // The fraction's share in whole nanoseconds, in integers: frac < scale <= 10^18 and
    // mult <= 3.6 * 10^12, so the product fits 128 bits and the quotient is below mult.
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<unsigned __int128>(frac) * mult / scale);
    }
    if (v > kMax || total > kMax - v) {
      // One more nanosecond is allowed for the most negative value.
      if (!(neg && total + v == kMax + 1 && u == s.size())) return InvalidDuration(text);
    }
    total += v;
    s.remove_prefix(u);
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace qx::conftree::parse
