#include "framework/lib/conftree/yaml/resolve.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "framework/lib/conftree/parse/numtext.h"
#include "platform/base/ascii.h"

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

// A float by the tree's number texts, narrowed to what YAML reads as one: no underscores
// (the caller removes them where they are allowed), and NaN only as ".nan" (a special word),
// so "+nan" stays text while "+inf" and "-Infinity" are floats.
bool ParseFloatText(std::string_view s, double* out) {
  if (s.find('_') != std::string_view::npos) return false;
  std::string_view unsigned_part = s;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) unsigned_part.remove_prefix(1);
  if (EqualFoldASCII(unsigned_part, "nan")) return false;
  Result<double> f = parse::ParseFloat(s);
  if (!f) return false;
  *out = *f;
  return true;
}

// Up to 18 decimal digits with no leading zero (a lone "0" included): the common integer,
// which ParseInt would read as the same value and which always fits, read without it.
bool ShortDecimal(std::string_view text, int64_t* out) {
  if (text.size() > 18 || (text[0] == '0' && text.size() > 1)) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

namespace {

// A text result: `owned` taken when given, else a copy of `text`.
Any TextResult(std::string_view text, std::string* owned) {
  if (owned != nullptr) return Any(std::move(*owned));
  return Any(std::string(text));
}

Resolved ResolveText(std::string_view tag, std::string_view text, std::string* owned) {
  if (!(tag.empty() || tag == kStrTag || tag == kBoolTag || tag == kNullTag || tag == kIntTag ||
        tag == kFloatTag)) {
    return {tag, TextResult(text, owned)};
  }
  if (tag == kStrTag) return {kStrTag, TextResult(text, owned)};
  const Hint hint = text.empty() ? Hint::kWord : HintOf(text[0]);
  if (hint != Hint::kNone) {
    // No special text starts with a digit.
    Resolved special;
    if (hint != Hint::kDigit && Special(text, &special)) return special;
    switch (hint) {
      case Hint::kDot: {
        double f = 0;
        if (ParseFloatText(text, &f)) return {kFloatTag, Any(f)};
        break;
      }
      case Hint::kSign:
      case Hint::kDigit: {
        int64_t small = 0;
        if (hint == Hint::kDigit && ShortDecimal(text, &small)) return {kIntTag, Any(small)};
        // The text is copied only to drop underscores.
        std::string stripped;
        std::string_view plain = text;
        if (text.find('_') != std::string_view::npos) {
          stripped.reserve(text.size());
          for (char c : text) {
            if (c != '_') stripped.push_back(c);
          }
          plain = stripped;
        }
        if (Result<int64_t> i = parse::ParseInt(plain)) return {kIntTag, Any(*i)};
        if (plain[0] != '+' && plain[0] != '-') {
          if (Result<uint64_t> u = parse::ParseUint(plain)) return {kIntTag, Any(*u)};
        }
        double f = 0;
        if (ParseFloatText(plain, &f)) return {kFloatTag, Any(f)};
        break;
      }
      default:
        break;
    }
  }
  return {kStrTag, TextResult(text, owned)};
}

}  // namespace

Resolved Resolve(std::string_view tag, std::string_view text) {
  return ResolveText(tag, text, nullptr);
}

Resolved ResolveTaking(std::string_view tag, std::string& text) {
  return ResolveText(tag, text, &text);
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
