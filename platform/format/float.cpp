#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform/format/format.h"

namespace qx::format {

namespace {

// to_chars writes at most this much for a double with the precisions we allow.
constexpr int kMaxPrecision = 767;
constexpr size_t kBufSize = 1100;

// Shortest digits of v in scientific form; returns the decimal exponent and the text in buf.
template <class F>
std::to_chars_result Scientific(char* buf, F v) {
  return std::to_chars(buf, buf + kBufSize, v, std::chars_format::scientific);
}

int ExponentOf(const char* first, const char* last) {
  // The text ends in "e+NN" or "e-NN".
  const char* e = last;
  while (e > first && e[-1] != 'e') --e;
  int x = 0;
  std::from_chars(e + (*e == '+' ? 1 : 0), last, x);
  return x;
}

// The shortest digits of v laid out in fixed notation: zeros stand for the digits past the
// shortest ones, as for the other forms. to_chars' own shortest fixed form spells out every
// digit of a large value's binary expansion (2^64 as 18446744073709551616, not
// 18446744073709552000).
template <class F>
std::to_chars_result ShortestFixed(char* buf, F v) {
  char sci[64];
  std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const int x = ExponentOf(sci, r.ptr);
  const char* p = sci;
  char* o = buf;
  if (*p == '-') *o++ = *p++;
  char digits[32];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  if (x < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -x - 1; ++i) *o++ = '0';
    for (int i = 0; i < n; ++i) *o++ = digits[i];
  } else {
    for (int i = 0; i <= x; ++i) *o++ = i < n ? digits[i] : '0';
    if (n > x + 1) {
      *o++ = '.';
      for (int i = x + 1; i < n; ++i) *o++ = digits[i];
    }
  }
  return {o, std::errc()};
}

template <class F>
void AppendFloatOf(std::string& out, F v, char fmt, int precision) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  char buf[kBufSize];
  std::to_chars_result r;
  switch (fmt) {
    case 'e':
    case 'E':
      r = precision < 0
              ? Scientific(buf, v)
              : std::to_chars(buf, buf + kBufSize, v, std::chars_format::scientific, precision);
      break;
    case 'f':
    case 'F':
      r = precision < 0
              ? ShortestFixed(buf, v)
              : std::to_chars(buf, buf + kBufSize, v, std::chars_format::fixed, precision);
      break;
    default:  // 'g'
      if (precision < 0) {
        r = Scientific(buf, v);
        int x = ExponentOf(buf, r.ptr);
        if (x >= -4 && x < 6) r = ShortestFixed(buf, v);
      } else {
        r = std::to_chars(buf, buf + kBufSize, v, std::chars_format::general,
                          precision == 0 ? 1 : precision);
      }
      break;
  }
  size_t start = out.size();
  out.append(buf, r.ptr);
  if (fmt == 'E' || fmt == 'G') {
    for (size_t i = start; i < out.size(); ++i) {
      if (out[i] == 'e') out[i] = 'E';
    }
  }
}

}  // namespace

void AppendFloat(std::string& out, double v, char fmt, int precision, int bits) {
  if (bits == 32) {
    AppendFloatOf(out, static_cast<float>(v), fmt, precision);
  } else {
    AppendFloatOf(out, v, fmt, precision);
  }
}

std::string FormatFloat(double v, char fmt, int precision, int bits) {
  std::string out;
  AppendFloat(out, v, fmt, precision, bits);
  return out;
}

}  // namespace qx::format
