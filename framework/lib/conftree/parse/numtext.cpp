#include "framework/lib/conftree/parse/numtext.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/base/ascii.h"
#include "platform/base/quote.h"

namespace qx::conftree::parse {
namespace {

Error SyntaxError(std::string_view text) {
  return NewError("parsing " + Quote(text) + ": invalid syntax");
}
Error RangeError(std::string_view text) {
  return NewError("parsing " + Quote(text) + ": value out of range");
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Parses the unsigned magnitude (no sign). Sets *overflow when it does not fit 64 bits.
bool ParseMagnitude(std::string_view s, uint64_t* out, bool* overflow) {
  *overflow = false;
  if (s.empty()) return false;
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0' && s.size() > 1) {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
    prefixed = true;
  }
  // Underscore placement: only between digits, or right after a prefix.
  bool last_digit = prefixed;  // a prefix counts as a digit for what may follow
  bool any = false;
  uint64_t v = 0;
  for (char c : s) {
    if (c == '_') {
      if (!last_digit) return false;
      last_digit = false;
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return false;
    last_digit = true;
    any = true;
    if (!*overflow) {
      if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                  static_cast<uint64_t>(base)) {
        *overflow = true;
      } else {
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
    }
  }
  // A trailing underscore, or a prefix without digits ("0x", "0b", "0o"; a lone "0" is a
  // decimal digit, not a prefix).
  if (!last_digit || !any) return false;
  *out = v;
  return true;
}

// Checks the float syntax and writes the text without underscores into `clean`.
bool CleanFloat(std::string_view s, std::string* clean) {
  clean->clear();
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean->push_back(s[i++]);
  std::string_view rest = s.substr(i);
  if (EqualFoldASCII(rest, "inf") || EqualFoldASCII(rest, "infinity") ||
      EqualFoldASCII(rest, "nan")) {
    clean->append(rest);
    return true;
  }
  bool hex = rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
  if (hex) {
    clean->append("0x");
    i += 2;
  }
  auto is_digit = [hex](char c) { return (c >= '0' && c <= '9') || (hex && DigitValue(c) < 16); };
  bool digits = false, dot = false, exp = false;
  bool last_digit = hex;  // underscore may follow a prefix
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!last_digit || i + 1 >= s.size() || !is_digit(s[i + 1])) return false;
      last_digit = false;
      continue;
    }
    if (is_digit(c)) {
      digits = true;
      last_digit = true;
      clean->push_back(c);
      continue;
    }
    last_digit = false;
    if (c == '.' && !dot) {
      dot = true;
      clean->push_back(c);
      continue;
    }
    bool is_exp = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
    if (is_exp && digits) {
      exp = true;
      clean->push_back(c);
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean->push_back(s[i++]);
      bool exp_digits = false;
      for (; i < s.size(); ++i) {
        char e = s[i];
        if (e == '_') {
          if (!exp_digits || i + 1 >= s.size() || s[i + 1] == '_') return false;
          continue;
        }
        if (e < '0' || e > '9') return false;
        exp_digits = true;
        clean->push_back(e);
      }
      if (!exp_digits) return false;
      break;
    }
    return false;
  }
  if (!digits) return false;
  if (hex && !exp) return false;  // hexadecimal floats need their "p" exponent
  return true;
}

}  // namespace

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag = 0;
  bool overflow = false;
  if (!ParseMagnitude(s, &mag, &overflow)) return SyntaxError(text);
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (overflow || mag > kMaxPos + (neg ? 1 : 0)) return RangeError(text);
  if (neg) return static_cast<int64_t>(0 - mag);
  return static_cast<int64_t>(mag);
}

Result<uint64_t> ParseUint(std::string_view text) {
  uint64_t mag = 0;
  bool overflow = false;
  if (!ParseMagnitude(text, &mag, &overflow)) return SyntaxError(text);
  if (overflow) return RangeError(text);
  return mag;
}

Result<double> ParseFloat(std::string_view text) {
  std::string clean;
  if (!CleanFloat(text, &clean)) return SyntaxError(text);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size()) return SyntaxError(text);
  if (errno == ERANGE && std::isinf(v)) return RangeError(text);
  return v;
}

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return SyntaxError(text);
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  // sci: [-]d[.ddd]e(+|-)xx
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
  return out;
}

}  // namespace qx::conftree::parse
