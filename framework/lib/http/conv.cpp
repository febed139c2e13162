#include "framework/lib/http/conv.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/error.h"
#include "platform/base/hex.h"

namespace qx::http {

const Error kErrEmptyInt = NewError("empty integer");
const Error kErrUnexpectedFirstChar = NewError("unexpected first char found. Expecting 0-9");
const Error kErrUnexpectedTrailingChar = NewError("unexpected trailing char found. Expecting 0-9");
const Error kErrTooLongInt = NewError("too long int");
const Error kErrEmptyFloat = NewError("empty float number");
const Error kErrDuplicateFloatPoint = NewError("duplicate point found in float number");
const Error kErrUnexpectedFloatEnd = NewError("unexpected end of float number");
const Error kErrInvalidFloatExponent = NewError("invalid float number exponent");
const Error kErrUnexpectedFloatChar = NewError("unexpected char found in float number");
const Error kErrEmptyHexNum = NewError("empty hex number");
const Error kErrTooLargeHexNum = NewError("too large hex number");

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

struct Tables {
  bool quoted_arg[256];   // escaped in query arguments
  bool quoted_path[256];  // escaped in paths
  constexpr Tables() : quoted_arg(), quoted_path() {
    for (int i = 0; i < 256; ++i) {
      char c = static_cast<char>(i);
      bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
      quoted_arg[i] = !unreserved;
      bool path_keep = c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' ||
                       c == ';' || c == '=' || c == '@';
      quoted_path[i] = !unreserved && !path_keep;
    }
  }
};
constexpr Tables kTables;

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void Append2(std::string& dst, int v) {
  dst.push_back(static_cast<char>('0' + v / 10));
  dst.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

void AppendHTTPDate(std::string& dst, Time t) {
  using namespace std::chrono;
  const int64_t secs = duration_cast<seconds>(t.time_since_epoch()).count();
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (month <= 2) ++year;
  int64_t wday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (wday < 0) wday += 7;

  dst.append(kDays[wday]);
  dst.append(", ");
  Append2(dst, day);
  dst.push_back(' ');
  dst.append(kMonths[month - 1]);
  dst.push_back(' ');
  char y[4] = {static_cast<char>('0' + (year / 1000) % 10),
               static_cast<char>('0' + (year / 100) % 10),
               static_cast<char>('0' + (year / 10) % 10), static_cast<char>('0' + year % 10)};
  dst.append(y, 4);
  dst.push_back(' ');
  Append2(dst, static_cast<int>(rem / 3600));
  dst.push_back(':');
  Append2(dst, static_cast<int>(rem / 60 % 60));
  dst.push_back(':');
  Append2(dst, static_cast<int>(rem % 60));
  dst.append(" GMT");
}

void AppendUint(std::string& dst, int64_t n) {
  if (n < 0) throw Panic("BUG: int must be positive");
  char buf[20];
  int i = 20;
  do {
    buf[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  dst.append(buf + i, 20 - i);
}

ParsedUint ParseUintBuf(std::string_view b) {
  if (b.empty()) return {-1, 0, kErrEmptyInt};
  int64_t v = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (c < '0' || c > '9') {
      if (i == 0) return {-1, 0, kErrUnexpectedFirstChar};
      return {v, i, Error()};
    }
    int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return {-1, i, kErrTooLongInt};
    v = v * 10 + d;
  }
  return {v, b.size(), Error()};
}

Result<int64_t> ParseUint(std::string_view b) {
  ParsedUint p = ParseUintBuf(b);
  if (p.used != b.size()) return kErrUnexpectedTrailingChar;
  if (p.err) return p.err;
  return p.value;
}

namespace {

double Scale(uint64_t mantissa, int64_t exp10) {
  double v = static_cast<double>(mantissa);
  if (exp10 >= 0) return v * std::pow(10.0, static_cast<double>(exp10));
  return v / std::pow(10.0, static_cast<double>(-exp10));
}

}  // namespace

Result<double> ParseUfloat(std::string_view b) {
  if (b.empty()) return kErrEmptyFloat;
  uint64_t mantissa = 0;
  int64_t exp10 = 0;  // digits after the point lower it; digits that did not fit raise it
  bool point = false;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (c >= '0' && c <= '9') {
      uint64_t d = static_cast<uint64_t>(c - '0');
      if (mantissa > (std::numeric_limits<uint64_t>::max() - d) / 10) {
        if (!point) ++exp10;
        continue;
      }
      mantissa = mantissa * 10 + d;
      if (point) --exp10;
      continue;
    }
    if (c == '.') {
      if (point) return kErrDuplicateFloatPoint;
      point = true;
      continue;
    }
    if (c == 'e' || c == 'E') {
      if (i + 1 >= b.size()) return kErrUnexpectedFloatEnd;
      bool minus = false;
      size_t j = i + 1;
      if (b[j] == '+' || b[j] == '-') {
        minus = b[j] == '-';
        ++j;
      }
      Result<int64_t> exp = ParseUint(b.substr(j));
      if (!exp) return kErrInvalidFloatExponent;
      int64_t e = std::min<int64_t>(*exp, 100000);
      return Scale(mantissa, exp10 + (minus ? -e : e));
    }
    return kErrUnexpectedFloatChar;
  }
  return Scale(mantissa, exp10);
}

Result<int64_t> ReadHexInt(bufio::Reader& r) {
  int64_t n = 0;
  int digits = 0;
  for (;;) {
    Result<char> c = r.ReadByte();
    if (!c) {
      if (c.error() == io::kEOF && digits > 0) return n;
      return c.error();
    }
    const int k = HexDigit(*c);
    if (k < 0) {
      if (digits == 0) return kErrEmptyHexNum;
      if (Error err = r.UnreadByte()) return err;
      return n;
    }
    if (digits >= 15) return kErrTooLargeHexNum;
    n = (n << 4) | k;
    ++digits;
  }
}

namespace {

// n (not negative) in lower-case hex digits, written at the end of `buf`; the digits' view.
std::string_view FormatHex(char (&buf)[16], int64_t n) {
  if (n < 0) throw Panic("BUG: int must be positive");
  int i = 16;
  do {
    buf[--i] = kLowerHex[n & 0xf];
    n >>= 4;
  } while (n > 0);
  return std::string_view(buf + i, 16 - i);
}

}  // namespace

void AppendHexInt(std::string& dst, int64_t n) {
  char buf[16];
  dst.append(FormatHex(buf, n));
}

Error WriteHexInt(bufio::Writer& w, int64_t n) {
  char buf[16];
  const std::string_view hex = FormatHex(buf, n);
  Result<size_t> r = w.Write(std::span<const char>(hex.data(), hex.size()));
  return r ? Error() : r.error();
}

void LowercaseBytes(std::span<char> b) {
  for (char& c : b) c = ToLower(c);
}

void AppendQuotedArg(std::string& dst, std::string_view src) {
  for (char c : src) {
    if (c == ' ') {
      dst.push_back('+');
    } else if (kTables.quoted_arg[U(c)]) {
      char e[3] = {'%', kUpperHex[U(c) >> 4], kUpperHex[U(c) & 0xf]};
      dst.append(e, 3);
    } else {
      dst.push_back(c);
    }
  }
}

void AppendQuotedPath(std::string& dst, std::string_view src) {
  if (src == "*") {
    dst.push_back('*');
    return;
  }
  for (char c : src) {
    if (kTables.quoted_path[U(c)]) {
      char e[3] = {'%', kUpperHex[U(c) >> 4], kUpperHex[U(c) & 0xf]};
      dst.append(e, 3);
    } else {
      dst.push_back(c);
    }
  }
}

void AppendRequestTargetBytes(std::string& dst, std::string_view src) {
  // Nearly every target has nothing to escape: it is appended in runs, not byte by byte.
  size_t run = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    const unsigned char c = U(src[i]);
    if (c > 0x20 && c != 0x7f) continue;
    dst.append(src.substr(run, i - run));
    const char e[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 0xf]};
    dst.append(e, 3);
    run = i + 1;
  }
  dst.append(src.substr(run));
}

namespace {

void DecodeArg(std::string& dst, std::string_view src, bool plus_is_blank) {
  size_t first = plus_is_blank ? src.find_first_of("%+") : src.find('%');
  if (first == std::string_view::npos) {
    dst.append(src);
    return;
  }
  dst.append(src.substr(0, first));
  for (size_t i = first; i < src.size(); ++i) {
    char c = src[i];
    if (c == '+' && plus_is_blank) {
      dst.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= src.size()) {
        // Fewer than two bytes follow: the rest stays as written.
        dst.append(src.substr(i));
        return;
      }
      const int64_t v = HexPrefix(src.substr(i + 1), 2);
      if (v >= 0) {
        dst.push_back(static_cast<char>(v));
        i += 2;
      } else {
        dst.push_back('%');
      }
    } else {
      dst.push_back(c);
    }
  }
}

}  // namespace

void DecodeArgAppend(std::string& dst, std::string_view src) { DecodeArg(dst, src, true); }
void DecodeArgAppendNoPlus(std::string& dst, std::string_view src) { DecodeArg(dst, src, false); }

}  // namespace qx::http
