#include "framework/lib/conftree/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/lib/conftree/parse/duration.h"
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

// One parser of duration texts for the whole code base: the exact one of parse/duration.h.
Result<Duration> ParseDuration(std::string_view text) { return parse::ParseDuration(text); }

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
