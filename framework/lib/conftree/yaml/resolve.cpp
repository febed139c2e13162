#include "framework/lib/conftree/yaml/resolve.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace qx::conftree::yaml {

using parse::Any;

namespace {

enum class Hint : uint8_t { kNone, kSign, kDigit, kWord, kDot };

Hint HintOf(char c) {
  switch (c) {
    case '+':
    case '-':
      return Hint::kSign;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Hint::kDigit;
    case 'y':
    case 'Y':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O':
    case '~':
      return Hint::kWord;
    case '.':
      return Hint::kDot;
    default:
      return Hint::kNone;
  }
}

// The table of special plain texts. False when `text` is not in it.
bool Special(std::string_view text, Resolved* out) {
  static constexpr std::string_view kTrue[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                               "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::string_view kFalse[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                                "False", "FALSE", "off", "Off", "OFF"};
  static constexpr std::string_view kNull[] = {"", "~", "null", "Null", "NULL"};
  static constexpr std::string_view kNaN[] = {".nan", ".NaN", ".NAN"};
  static constexpr std::string_view kInf[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static constexpr std::string_view kNegInf[] = {"-.inf", "-.Inf", "-.INF"};
  if (text.size() > 6) return false;
  for (auto t : kTrue) {
    if (text == t) return *out = {kBoolTag, Any(true)}, true;
  }
  for (auto t : kFalse) {
    if (text == t) return *out = {kBoolTag, Any(false)}, true;
  }
  for (auto t : kNull) {
    if (text == t) return *out = {kNullTag, Any()}, true;
  }
  for (auto t : kNaN) {
    if (text == t) return *out = {kFloatTag, Any(std::numeric_limits<double>::quiet_NaN())}, true;
  }
  for (auto t : kInf) {
    if (text == t) return *out = {kFloatTag, Any(std::numeric_limits<double>::infinity())}, true;
  }
  for (auto t : kNegInf) {
    if (text == t) return *out = {kFloatTag, Any(-std::numeric_limits<double>::infinity())}, true;
  }
  if (text == "<<") return *out = {kMergeTag, Any(std::string(text))}, true;
  return false;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits with a base prefix (0x, 0o, 0b, or a leading 0 for octal), no sign, no '_'.
bool ParseMagnitude(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    const char c = s[1];
    if (c == 'x' || c == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (c == 'o' || c == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (c == 'b' || c == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    const int d = DigitValue(c);
    if (d >= base) return false;
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                static_cast<uint64_t>(base)) {
      return false;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

bool ParseSigned(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t m = 0;
  if (!ParseMagnitude(s, &m)) return false;
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    if (m > kMaxPos + 1) return false;
    *out = m == kMaxPos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(m);
  } else {
    if (m > kMaxPos) return false;
    *out = static_cast<int64_t>(m);
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return DigitValue(c) < 16; }

// A float: [sign] decimal digits with optional fraction and exponent, or 0x hexadecimal
// digits with optional fraction and a required p exponent, or [sign] inf/infinity.
bool ParseFloatText(std::string_view s, double* out) {
  bool neg = false;
  bool signed_text = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    signed_text = true;
    s.remove_prefix(1);
  }
  if (signed_text && (EqualFold(s, "inf") || EqualFold(s, "infinity"))) {
    *out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  const bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  std::string_view body = hex ? s.substr(2) : s;
  // Check the syntax; from_chars is laxer (it takes a hexadecimal float without exponent).
  size_t i = 0;
  size_t digits = 0;
  const auto digit = hex ? IsHexDigit : IsDec;
  while (i < body.size() && digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  const char exp_lo = hex ? 'p' : 'e';
  if (i < body.size() && (body[i] == exp_lo || body[i] == exp_lo - 32)) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && IsDec(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  } else if (hex) {
    return false;
  }
  if (i != body.size()) return false;

  double v = 0;
  const auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, fmt);
  if (ec == std::errc::result_out_of_range) {
    // Overflow refuses the text; underflow gives the nearest small value.
    std::string copy = hex ? "0x" + std::string(body) : std::string(body);
    errno = 0;
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return false;
  }
  *out = neg ? -v : v;
  return true;
}

}  // namespace

Resolved Resolve(std::string_view tag, std::string_view text) {
  if (!(tag.empty() || tag == kStrTag || tag == kBoolTag || tag == kNullTag || tag == kIntTag ||
        tag == kFloatTag)) {
    return {tag, Any(std::string(text))};
  }
  if (tag == kStrTag) return {kStrTag, Any(std::string(text))};
  const Hint hint = text.empty() ? Hint::kWord : HintOf(text[0]);
  if (hint != Hint::kNone) {
    Resolved special;
    if (Special(text, &special)) return special;
    switch (hint) {
      case Hint::kDot: {
        double f = 0;
        if (ParseFloatText(text, &f)) return {kFloatTag, Any(f)};
        break;
      }
      case Hint::kSign:
      case Hint::kDigit: {
        std::string plain;
        plain.reserve(text.size());
        for (char c : text) {
          if (c != '_') plain.push_back(c);
        }
        int64_t i = 0;
        if (ParseSigned(plain, &i)) return {kIntTag, Any(i)};
        uint64_t u = 0;
        if (plain[0] != '+' && plain[0] != '-' && ParseMagnitude(plain, &u)) {
          return {kIntTag, Any(u)};
        }
        double f = 0;
        if (ParseFloatText(plain, &f)) return {kFloatTag, Any(f)};
        break;
      }
      default:
        break;
    }
  }
  return {kStrTag, Any(std::string(text))};
}

std::string ShortTag(std::string_view tag) {
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag.substr(0, kPrefix.size()) == kPrefix) {
    return "!!" + std::string(tag.substr(kPrefix.size()));
  }
  return std::string(tag);
}

bool DecodeBase64(std::string_view text, std::string* out) {
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t chars = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      ++pad;
      ++chars;
      continue;
    } else {
      return false;
    }
    if (pad > 0) return false;  // data after padding
    ++chars;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (chars % 4 != 0 || pad > 2) return false;
  if (pad > 0 && (pad == 1 ? bits != 2 : bits != 4)) return false;
  return true;
}

}  // namespace qx::conftree::yaml
