#include "platform/format/format.h"

#include <charconv>
#include <cmath>

#include "platform/format/utf8.h"
#include "platform/value/value.h"

namespace qx::format {

namespace {

using value::Kind;
using value::Value;

// Nested lists and maps deeper than this print as "..." (a list may hold itself).
constexpr int kMaxDepth = 100;

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The verbs a text (or an error's message) prints under.
bool IsTextVerb(char verb) {
  return verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X';
}

bool IsText(const Arg& a) {
  return a.kind() == Arg::Kind::kString ||
         (a.kind() == Arg::Kind::kValue && (a.AsValue().is_string() || a.AsValue().is_bytes()));
}

std::string_view TypeNameOf(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kNil:
      return "<nil>";
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kValue:
      return value::KindName(a.AsValue().kind());
    default:
      return a.type_name();
  }
}

// Pads what was appended since `start` to the verb's width (counted in runes).
void Pad(std::string& out, size_t start, const Spec& verb_spec, bool zero_ok = true) {
  if (verb_spec.width < 0) return;
  size_t n = RuneCount(std::string_view(out).substr(start));
  if (n >= static_cast<size_t>(verb_spec.width)) return;
  size_t fill = verb_spec.width - n;
  if (verb_spec.minus) {
    out.append(fill, ' ');
  } else {
    out.insert(start, fill, verb_spec.zero && zero_ok ? '0' : ' ');
  }
}

void BadVerb(std::string& out, const Arg& a, const Spec& verb_spec);

// ---- texts

void AppendTextSpec(std::string& out, std::string_view s, const Spec& verb_spec) {
  if (verb_spec.precision >= 0) {
    // Precision limits the text to that many runes.
    size_t i = 0;
    for (int n = 0; i < s.size() && n < verb_spec.precision; ++n) {
      char32_t r;
      i += DecodeRune(s, i, &r);
    }
    s = s.substr(0, i);
  }
  size_t start = out.size();
  switch (verb_spec.verb) {
    case 'q':
      if (verb_spec.sharp && s.find_first_of("`") == std::string_view::npos) {
        bool raw = true;
        for (size_t i = 0; i < s.size() && raw;) {
          char32_t r;
          size_t n = DecodeRune(s, i, &r);
          if ((r == kRuneError && n == 1) || (r != '\t' && !IsPrint(r))) raw = false;
          i += n;
        }
        if (raw) {
          out.push_back('`');
          out.append(s);
          out.push_back('`');
          break;
        }
      }
      AppendQuoted(out, s, verb_spec.plus);
      break;
    case 'x':
    case 'X': {
      const char* digits = verb_spec.verb == 'x' ? kLowerHex : kUpperHex;
      for (size_t i = 0; i < s.size(); ++i) {
        if (verb_spec.space && i > 0) out.push_back(' ');
        if (verb_spec.sharp && (verb_spec.space || i == 0)) {
          out.append(verb_spec.verb == 'x' ? "0x" : "0X");
        }
        auto b = static_cast<unsigned char>(s[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
      }
      break;
    }
    default:
      out.append(s);
      break;
  }
  Pad(out, start, verb_spec);
}

// ---- integers

void AppendInteger(std::string& out, uint64_t mag, bool negative, const Spec& verb_spec) {
  int base = 10;
  const char* digits = kLowerHex;
  std::string_view prefix;
  switch (verb_spec.verb) {
    case 'x':
      base = 16;
      if (verb_spec.sharp) prefix = "0x";
      break;
    case 'X':
      base = 16;
      digits = kUpperHex;
      if (verb_spec.sharp) prefix = "0X";
      break;
    case 'o':
      base = 8;
      if (verb_spec.sharp) prefix = "0";
      break;
    case 'O':
      base = 8;
      prefix = "0o";
      break;
    case 'b':
      base = 2;
      if (verb_spec.sharp) prefix = "0b";
      break;
    default:
      break;
  }
  char buf[72];
  char* end = buf + sizeof buf;
  char* p = end;
  if (!(mag == 0 && verb_spec.precision == 0)) {
    do {
      *--p = digits[mag % base];
      mag /= base;
    } while (mag != 0);
  }
  size_t ndigits = end - p;
  size_t want = ndigits;
  if (verb_spec.precision >= 0) {
    want = std::max<size_t>(ndigits, verb_spec.precision);
  }
  size_t start = out.size();
  if (negative) {
    out.push_back('-');
  } else if (verb_spec.plus && verb_spec.verb != 'v') {  // %+v asks for field names, not signs
    out.push_back('+');
  } else if (verb_spec.space) {
    out.push_back(' ');
  }
  out.append(prefix);
  // "%05d": zeros between the sign and the digits, up to the width.
  if (verb_spec.zero && !verb_spec.minus && verb_spec.precision < 0 && verb_spec.width > 0) {
    size_t used = (out.size() - start) + ndigits;
    if (used < static_cast<size_t>(verb_spec.width)) want = ndigits + (verb_spec.width - used);
  }
  out.append(want - ndigits, '0');
  out.append(p, ndigits);
  Pad(out, start, verb_spec, false);
}

void AppendIntSpec(std::string& out, const Arg& a, uint64_t mag, bool negative,
                   const Spec& verb_spec) {
  switch (verb_spec.verb) {
    case 'v':
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'O':
    case 'b':
      AppendInteger(out, mag, negative, verb_spec);
      return;
    case 'c':
    case 'q':
    case 'U': {
      char32_t r = negative || mag > 0x10FFFF ? kRuneError : static_cast<char32_t>(mag);
      size_t start = out.size();
      if (verb_spec.verb == 'c') {
        AppendRune(out, r);
      } else if (verb_spec.verb == 'U') {
        out += "U+";
        Spec hex;
        hex.verb = 'X';
        hex.precision = 4;
        AppendInteger(out, mag, false, hex);
      } else {
        std::string tmp;
        AppendRune(tmp, r);
        std::string q;
        AppendQuoted(q, tmp, verb_spec.plus);
        out.push_back('\'');
        std::string_view inner(q);
        inner = inner.substr(1, inner.size() - 2);
        if (inner == "\\\"") inner = "\"";
        if (inner == "'") {
          out += "\\'";
        } else {
          out.append(inner);
        }
        out.push_back('\'');
      }
      Pad(out, start, verb_spec, false);
      return;
    }
    default:
      BadVerb(out, a, verb_spec);
  }
}

// ---- floats

void AppendFloatSpec(std::string& out, double v, int bits, const Arg& a, const Spec& verb_spec) {
  char fmt;
  switch (verb_spec.verb) {
    case 'v':
      fmt = 'g';
      break;
    case 'g':
    case 'G':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
      fmt = verb_spec.verb;
      break;
    default:
      BadVerb(out, a, verb_spec);
      return;
  }
  size_t start = out.size();
  bool finite = std::isfinite(v);
  if (finite || std::isnan(v)) {
    if (!std::signbit(v) || std::isnan(v)) {
      if (verb_spec.plus && verb_spec.verb != 'v') {
        out.push_back('+');
      } else if (verb_spec.space) {
        out.push_back(' ');
      }
    }
  } else if (v > 0 && verb_spec.space && !(verb_spec.plus && verb_spec.verb != 'v')) {
    // "+Inf" under a blank flag reads " Inf".
    out.push_back(' ');
    AppendFloat(out, v, fmt, verb_spec.precision, bits);
    out.erase(start + 1, 1);
    Pad(out, start, verb_spec, false);
    return;
  }
  size_t digits_at = out.size();
  // %e and %f default to six digits after the point; %v and %g to the shortest exact text.
  int precision = verb_spec.precision;
  if (precision < 0 && fmt != 'g' && fmt != 'G') precision = 6;
  AppendFloat(out, v, fmt == 'F' ? 'f' : fmt, precision, bits);
  if (finite && verb_spec.zero && !verb_spec.minus && verb_spec.width > 0) {
    size_t n = out.size() - start;
    if (n < static_cast<size_t>(verb_spec.width)) {
      size_t sign = (out[digits_at] == '-') ? 1 : 0;
      out.insert(digits_at + sign, verb_spec.width - n, '0');
    }
    return;
  }
  Pad(out, start, verb_spec, false);
}

// ---- dynamic values

void AppendValueSpec(std::string& out, const Value& v, const Spec& verb_spec, int depth);

void AppendBoolSpec(std::string& out, bool b, const Arg& a, const Spec& verb_spec) {
  if (verb_spec.verb != 'v' && verb_spec.verb != 't') {
    BadVerb(out, a, verb_spec);
    return;
  }
  size_t start = out.size();
  out += b ? "true" : "false";
  Pad(out, start, verb_spec, false);
}

void AppendNil(std::string& out, const Spec& verb_spec) {
  if (verb_spec.verb == 'v' || verb_spec.verb == 's' || verb_spec.verb == 'p') {
    size_t start = out.size();
    out += "<nil>";
    Pad(out, start, verb_spec, false);
    return;
  }
  out += "%!";
  out.push_back(verb_spec.verb);
  out += "(<nil>)";
}

void AppendListItems(std::string& out, const std::vector<Value>& items, const Spec& verb_spec,
                     int depth) {
  out.push_back('[');
  if (depth >= kMaxDepth) {
    out += "...";
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out.push_back(' ');
      AppendValueSpec(out, items[i], verb_spec, depth + 1);
    }
  }
  out.push_back(']');
}

void AppendMapEntries(std::string& out, const std::vector<value::MapEntry>& entries,
                      const Spec& verb_spec, int depth) {
  out += "map[";
  if (depth >= kMaxDepth) {
    out += "...";
  } else {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) out.push_back(' ');
      AppendTextSpec(out, entries[i].key, verb_spec);
      out.push_back(':');
      AppendValueSpec(out, entries[i].value, verb_spec, depth + 1);
    }
  }
  out.push_back(']');
}

void AppendValueSpec(std::string& out, const Value& v, const Spec& verb_spec, int depth) {
  Arg self(v);
  switch (v.kind()) {
    case Kind::kNull:
      AppendNil(out, verb_spec);
      return;
    case Kind::kBool:
      AppendBoolSpec(out, v.AsBool(), self, verb_spec);
      return;
    case Kind::kInt: {
      int64_t i = v.AsInt();
      AppendIntSpec(out, self, i < 0 ? 0 - static_cast<uint64_t>(i) : i, i < 0, verb_spec);
      return;
    }
    case Kind::kUint:
      AppendIntSpec(out, self, v.AsUint(), false, verb_spec);
      return;
    case Kind::kDouble:
      AppendFloatSpec(out, v.AsDouble(), 64, self, verb_spec);
      return;
    case Kind::kString:
    case Kind::kBytes:
      if (IsTextVerb(verb_spec.verb)) {
        AppendTextSpec(out, v.AsString(), verb_spec);
      } else {
        BadVerb(out, self, verb_spec);
      }
      return;
    case Kind::kList:
      AppendListItems(out, v.Items(), verb_spec, depth);
      return;
    case Kind::kMap:
      AppendMapEntries(out, v.Entries(), verb_spec, depth);
      return;
  }
}

void AppendErrorSpec(std::string& out, const Arg& a, const Spec& verb_spec) {
  const Error& e = a.AsError();
  if (!e) {
    AppendNil(out, verb_spec);
    return;
  }
  if (auto* self = dynamic_cast<const ErrorFormatter*>(e.info())) {
    Spec s = verb_spec;
    if (s.verb == 'w') s.verb = 'v';
    size_t start = out.size();
    self->FormatError(out, s);
    Pad(out, start, verb_spec, false);
    return;
  }
  switch (verb_spec.verb) {
    case 'v':
    case 's':
    case 'w':
    case 'q':
    case 'x':
    case 'X': {
      Spec s = verb_spec;
      if (s.verb == 'w') s.verb = 'v';
      AppendTextSpec(out, e.Message(), s);
      return;
    }
    default:
      BadVerb(out, a, verb_spec);
  }
}

void AppendPointerSpec(std::string& out, const Arg& a, const Spec& verb_spec) {
  auto p = reinterpret_cast<uintptr_t>(a.AsPointer());
  size_t start = out.size();
  switch (verb_spec.verb) {
    case 'v':
      if (p == 0) {
        out += "<nil>";
        Pad(out, start, verb_spec, false);
        return;
      }
      [[fallthrough]];
    case 'p': {
      Spec s = verb_spec;
      s.verb = 'x';
      s.sharp = !verb_spec.sharp;
      AppendInteger(out, p, false, s);
      return;
    }
    case 'x':
    case 'X':
    case 'd':
    case 'o':
    case 'b':
      AppendInteger(out, p, false, verb_spec);
      return;
    default:
      BadVerb(out, a, verb_spec);
  }
}

void BadVerb(std::string& out, const Arg& a, const Spec& verb_spec) {
  out += "%!";
  out.push_back(verb_spec.verb);
  out.push_back('(');
  if (a.kind() == Arg::Kind::kNil) {
    out += "<nil>";
  } else {
    out += TypeNameOf(a);
    out.push_back('=');
    AppendOne(out, a, Spec{});
  }
  out.push_back(')');
}

// Sprintf formats into a per-thread scratch string and copies the result out once, so that
// a message costs exactly one allocation of its final size (none when it fits inline). A
// nested call (a QxFormat that formats) uses a string of its own.
class Scratch {
 public:
  Scratch() {
    if (!busy_) {
      busy_ = true;
      s_ = &buf_;
      s_->clear();
    } else {
      s_ = &own_;
    }
  }
  ~Scratch() {
    if (s_ == &buf_) {
      // Keep the buffer, unless one huge message made it large.
      if (buf_.capacity() > kKeep) std::string().swap(buf_);
      busy_ = false;
    }
  }
  std::string& str() { return *s_; }

 private:
  static constexpr size_t kKeep = 64 * 1024;
  static thread_local std::string buf_;
  static thread_local bool busy_;
  std::string* s_;
  std::string own_;
};
thread_local std::string Scratch::buf_;
thread_local bool Scratch::busy_ = false;

// The formatter proper. `wrapped`, when set, receives the first error printed under %w.
void Format(std::string& out, std::string_view fmt, std::span<const Arg> args, Error* wrapped) {
  size_t argi = 0;
  const size_t n = fmt.size();
  size_t i = 0;
  while (i < n) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    Spec verb_spec;
    // Flags.
    for (; i < n; ++i) {
      char c = fmt[i];
      if (c == '+') {
        verb_spec.plus = true;
      } else if (c == '-') {
        verb_spec.minus = true;
      } else if (c == '#') {
        verb_spec.sharp = true;
      } else if (c == '0') {
        verb_spec.zero = true;
      } else if (c == ' ') {
        verb_spec.space = true;
      } else {
        break;
      }
    }
    // Width.
    if (i < n && fmt[i] == '*') {
      ++i;
      if (argi < args.size() &&
          (args[argi].kind() == Arg::Kind::kInt || args[argi].kind() == Arg::Kind::kUint)) {
        int64_t w = args[argi].kind() == Arg::Kind::kInt
                        ? args[argi].AsInt()
                        : static_cast<int64_t>(std::min<uint64_t>(args[argi].AsUint(), 1000000));
        ++argi;
        if (w < 0) {
          verb_spec.minus = true;
          w = -w;
        }
        if (w > 1000000) {
          out += "%!(BADWIDTH)";
        } else {
          verb_spec.width = static_cast<int>(w);
        }
      } else {
        if (argi < args.size()) ++argi;
        out += "%!(BADWIDTH)";
      }
    } else {
      int w = 0;
      bool any = false;
      while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        if (w < 1000000) w = w * 10 + (fmt[i] - '0');
        any = true;
        ++i;
      }
      if (any) verb_spec.width = w;
    }
    // Precision.
    if (i < n && fmt[i] == '.') {
      ++i;
      if (i < n && fmt[i] == '*') {
        ++i;
        if (argi < args.size() &&
            (args[argi].kind() == Arg::Kind::kInt || args[argi].kind() == Arg::Kind::kUint) &&
            (args[argi].kind() == Arg::Kind::kUint
                 ? args[argi].AsUint() <= 1000000
                 : args[argi].AsInt() >= 0 && args[argi].AsInt() <= 1000000)) {
          verb_spec.precision = static_cast<int>(args[argi].AsInt());
          ++argi;
        } else {
          if (argi < args.size()) ++argi;
          out += "%!(BADPREC)";
        }
      } else {
        int p = 0;
        while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
          if (p < 1000000) p = p * 10 + (fmt[i] - '0');
          ++i;
        }
        verb_spec.precision = p;
      }
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[i++];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    verb_spec.verb = verb;
    if (argi >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[argi++];
    if (verb == 'w') {
      if (a.kind() != Arg::Kind::kError) {
        BadVerb(out, a, verb_spec);
        continue;
      }
      if (wrapped && !*wrapped && a.AsError()) *wrapped = a.AsError();
    }
    AppendOne(out, a, verb_spec);
  }
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      if (args[k].kind() == Arg::Kind::kNil) {
        out += "<nil>";
        continue;
      }
      out += TypeNameOf(args[k]);
      out.push_back('=');
      AppendOne(out, args[k], Spec{});
    }
    out.push_back(')');
  }
}

}  // namespace

void AppendOne(std::string& out, const Arg& a, const Spec& verb_spec) {
  if (verb_spec.verb == 'T') {
    size_t start = out.size();
    out += TypeNameOf(a);
    Pad(out, start, verb_spec, false);
    return;
  }
  switch (a.kind()) {
    case Arg::Kind::kNil:
      AppendNil(out, verb_spec);
      return;
    case Arg::Kind::kBool:
      AppendBoolSpec(out, a.AsBool(), a, verb_spec);
      return;
    case Arg::Kind::kInt: {
      int64_t i = a.AsInt();
      AppendIntSpec(out, a, i < 0 ? 0 - static_cast<uint64_t>(i) : i, i < 0, verb_spec);
      return;
    }
    case Arg::Kind::kUint:
      AppendIntSpec(out, a, a.AsUint(), false, verb_spec);
      return;
    case Arg::Kind::kDouble:
      AppendFloatSpec(out, a.AsDouble(), a.type_name() == "float32" ? 32 : 64, a, verb_spec);
      return;
    case Arg::Kind::kString:
      if (IsTextVerb(verb_spec.verb)) {
        AppendTextSpec(out, a.AsString(), verb_spec);
      } else {
        BadVerb(out, a, verb_spec);
      }
      return;
    case Arg::Kind::kError:
      AppendErrorSpec(out, a, verb_spec);
      return;
    case Arg::Kind::kValue:
      AppendValueSpec(out, a.AsValue(), verb_spec, 0);
      return;
    case Arg::Kind::kList:
      AppendListItems(out, a.AsList().items(), verb_spec, 0);
      return;
    case Arg::Kind::kMap:
      AppendMapEntries(out, a.AsMap().entries(), verb_spec, 0);
      return;
    case Arg::Kind::kPointer:
      AppendPointerSpec(out, a, verb_spec);
      return;
    case Arg::Kind::kCustom: {
      size_t start = out.size();
      a.FormatCustom(out, verb_spec);
      Pad(out, start, verb_spec, false);
      return;
    }
  }
}

void AppendArgs(std::string& out, std::string_view fmt, std::span<const Arg> args) {
  Format(out, fmt, args, nullptr);
}

std::string SprintfArgs(std::string_view fmt, std::span<const Arg> args) {
  Scratch scratch;
  Format(scratch.str(), fmt, args, nullptr);
  return std::string(scratch.str());
}

void AppendPlainArgs(std::string& out, std::span<const Arg> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !IsText(args[i - 1]) && !IsText(args[i])) out.push_back(' ');
    AppendOne(out, args[i], Spec{});
  }
}

std::string SprintArgs(std::span<const Arg> args) {
  Scratch scratch;
  AppendPlainArgs(scratch.str(), args);
  return std::string(scratch.str());
}

Error ErrorfArgs(std::string_view fmt, std::span<const Arg> args) {
  Scratch scratch;
  Error cause;
  Format(scratch.str(), fmt, args, &cause);
  return NewError(std::string(scratch.str()), std::move(cause));
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      // Runs of plain ASCII go in one append.
      size_t j = i + 1;
      while (j < s.size()) {
        auto c = static_cast<unsigned char>(s[j]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
        ++j;
      }
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    char32_t r;
    size_t len = DecodeRune(s, i, &r);
    if (r == kRuneError && len == 1) {
      out += "\\x";
      out.push_back(kLowerHex[b >> 4]);
      out.push_back(kLowerHex[b & 15]);
      i += 1;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          out.push_back(kLowerHex[r >> 4]);
          out.push_back(kLowerHex[r & 15]);
        } else if (IsPrint(r) && !(ascii_only && r >= 0x80)) {
          out.append(s.substr(i, len));
        } else {
          int digits = r < 0x10000 ? 4 : 8;
          out += digits == 4 ? "\\u" : "\\U";
          for (int k = digits - 1; k >= 0; --k) out.push_back(kLowerHex[(r >> (4 * k)) & 15]);
        }
        break;
    }
    i += len;
  }
  out.push_back('"');
}

}  // namespace qx::format
