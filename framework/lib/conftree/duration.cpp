#include "framework/lib/conftree/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/lib/conftree/parse/numtext.h"

namespace qx::conftree {

namespace {

// Writes the fraction of v / 10^prec (trailing zeros dropped, with its ".") before buf[w];
// returns the new start and leaves v / 10^prec in v.
size_t PutFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) buf[--w] = digit;
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

// Writes v in decimal before buf[w]; returns the new start.
size_t PutInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

Error InvalidDuration(std::string_view text) {
  return NewError("invalid duration " + parse::Quote(text));
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  char buf[40];
  size_t w = sizeof(buf);
  if (u < 1000000000ULL) {
    // Below one second: one number with ns, the micro sign and s, or ms.
    int prec = 0;
    buf[--w] = 's';
    if (u < 1000ULL) {
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = PutFrac(buf, w, u, prec);
    w = PutInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = PutFrac(buf, w, u, 9);
    w = PutInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = PutInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = PutInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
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
      return NewError("missing unit in duration " + parse::Quote(text));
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
      return NewError("unknown unit " + parse::Quote(unit) + " in duration " + parse::Quote(text));
    }
    if (whole > kMax / mult) return InvalidDuration(text);
    uint64_t v = whole * mult;
    if (frac > 0) {
      long double f = static_cast<long double>(frac) * static_cast<long double>(mult) /
                      static_cast<long double>(scale);
      v += static_cast<uint64_t>(f);
    }
    if (v > kMax || total > kMax - v) {
      // One more nanosecond is allowed for the most negative value.
      if (!(neg && total + v == kMax + 1 && u == s.size())) return InvalidDuration(text);
    }
    total += v;
    s.remove_prefix(u);
  }
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  return Duration(static_cast<int64_t>(total));
}

Result<Duration> DurationFromSeconds(int64_t s) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000LL;
  if (s > kLimit || s < -kLimit) {
    return NewError("duration of " + std::to_string(s) + " seconds is out of range");
  }
  return Duration(s * 1000000000LL);
}

Result<Duration> DurationFromSeconds(uint64_t s) {
  if (s > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return NewError("duration of " + std::to_string(s) + " seconds is out of range");
  }
  return DurationFromSeconds(static_cast<int64_t>(s));
}

Result<Duration> DurationFromSeconds(double s) {
  double ns = s * 1e9;
  // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
  if (!(ns > -9223372036854775808.0 && ns < 9223372036854775808.0)) {
    return NewError("duration of " + parse::FormatFloat(s) + " seconds is out of range");
  }
  return Duration(static_cast<int64_t>(ns));
}

}  // namespace qx::conftree
