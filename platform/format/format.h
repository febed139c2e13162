// Message formatting with the system's verbs.
//
//   std::string s = format::Sprintf("bad value %q at %v: %w", text, pos, err);
//
// Verbs: %v (plain form), %+v (with field names; an ErrorFormatter below prints what it
// chooses), %s (a text, or an error's message), %d (decimal integer), %q (double-quoted text
// with escapes), %T (the type's name), %w (an error's text; Errorf also keeps it as the cause),
// %x / %X (hex of integers and texts), %f %e %g (floats), %t (bool), %c (a character), %%.
// Flags "+-# 0", width and precision ("%5.2f", "%-10s", "%*d") work as a user of printf-style
// formats expects. Plain forms: floats in the shortest text that reads back exactly, with an
// exponent (at least two digits) when the decimal exponent is below -4 or at least 6
// (1500000.0 prints 1.5e+06, 0.00001 prints 1e-05, 200.0 prints 200, 123456.0 prints 123456);
// lists as "[a b]"; maps as "map[k:v]" in ascending key order; nothing as "<nil>".
// A verb with no argument left prints "%!v(MISSING)"; extra arguments are appended as
// "%!(EXTRA type=value)"; a wrong verb for a kind prints "%!d(string=x)"; %w of anything but
// an error prints "%!w(int=1)". %+v shows no '+' sign on numbers (the flag asks for field
// names there). Nested lists and maps print their elements under the same verb
// (%q of ["a" "b"]); beyond 100 levels of nesting they print "...".
// %T of a dynamic value names its kind: "<nil>", "bool", "int64", "uint64", "float64",
// "string", "bytes", "list", "map"; a nil argument prints "<nil>".
// Width and '-' also apply to what a QxFormat writes.
//
// Arguments are taken by reference as `Arg`s, which are built implicitly from the argument
// types messages use: integers, floats, bool, texts, `qx::Error`, `qx::value::Value` (and its
// List and Map), pointers, nullptr, and any type T that provides, found by
// argument-dependent lookup,
//   void QxFormat(std::string& out, const T& v, const qx::format::Spec& verb_spec);
//   std::string_view QxTypeName(const T*);        // optional, for %T
// An Arg refers to its argument; it lives only for the call.
//
// State of this package, all of it here: each thread keeps one scratch string in which
// Sprintf, Sprint and Errorf build their text, so that a message costs one allocation of its
// final size (the scratch is given back after a message of more than 64 KiB).
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/error.h"

namespace qx::value {
class Value;
class List;
class Map;
}  // namespace qx::value

namespace qx::format {

// One verb with its flags, width and precision.
struct Spec {
  char verb = 'v';
  bool plus = false;   // '+'
  bool minus = false;  // '-'
  bool sharp = false;  // '#'
  bool zero = false;   // '0'
  bool space = false;  // ' '
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
};

template <class T>
concept CustomFormattable = requires(std::string& out, const T& v, const Spec& verb_spec) {
  QxFormat(out, v, verb_spec);
};

class Arg {
 public:
  enum class Kind {
    kNil,
    kBool,
    kInt,
    kUint,
    kDouble,
    kString,
    kError,
    kValue,
    kPointer,
    kCustom,
    kList,
    kMap
  };
  using CustomFn = void (*)(std::string& out, const void* obj, const Spec& verb_spec);

  Arg(std::nullptr_t) : kind_(Kind::kNil) {}      // NOLINT
  Arg(bool v) : kind_(Kind::kBool) { u_.b = v; }  // NOLINT
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T v)
      : kind_(Kind::kInt), type_name_(SignedName(sizeof(T))) {
    u_.i = v;
  }  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Arg(T v)
      : kind_(Kind::kUint), type_name_(UnsignedName(sizeof(T))) {
    u_.u = v;
  }  // NOLINT
  Arg(char v) : kind_(Kind::kInt), type_name_("int32") {
    u_.i = static_cast<unsigned char>(v);
  }                                                                                 // NOLINT
  Arg(double v) : kind_(Kind::kDouble), type_name_("float64") { u_.d = v; }         // NOLINT
  Arg(float v) : kind_(Kind::kDouble), type_name_("float32") { u_.d = v; }          // NOLINT
  Arg(std::string_view v) : kind_(Kind::kString), type_name_("string") { s_ = v; }  // NOLINT
  Arg(const std::string& v) : Arg(std::string_view(v)) {}                           // NOLINT
  Arg(const char* v) : Arg(v ? std::string_view(v) : std::string_view()) {}         // NOLINT
  Arg(const Error& e) : kind_(Kind::kError), type_name_("error") { u_.err = &e; }   // NOLINT
  Arg(const value::Value& v) : kind_(Kind::kValue) { u_.val = &v; }                 // NOLINT
  // Lists and maps print as the value holding them would.
  Arg(const value::List& l) : kind_(Kind::kList), type_name_("list") { u_.ptr = &l; }  // NOLINT
  Arg(const value::Map& m) : kind_(Kind::kMap), type_name_("map") { u_.ptr = &m; }     // NOLINT
  Arg(const void* p) : kind_(Kind::kPointer), type_name_("pointer") { u_.ptr = p; }    // NOLINT
  template <CustomFormattable T>
  Arg(const T& v) : kind_(Kind::kCustom), type_name_(CustomName(&v)) {  // NOLINT
    u_.custom.obj = &v;
    u_.custom.fn = [](std::string& out, const void* o, const Spec& s) {
      QxFormat(out, *static_cast<const T*>(o), s);
    };
  }

  Kind kind() const { return kind_; }
  bool AsBool() const { return u_.b; }
  int64_t AsInt() const { return u_.i; }
  uint64_t AsUint() const { return u_.u; }
  double AsDouble() const { return u_.d; }
  std::string_view AsString() const { return s_; }
  const Error& AsError() const { return *u_.err; }
  const value::Value& AsValue() const { return *u_.val; }
  const void* AsPointer() const { return u_.ptr; }
  const value::List& AsList() const { return *static_cast<const value::List*>(u_.ptr); }
  const value::Map& AsMap() const { return *static_cast<const value::Map*>(u_.ptr); }
  void FormatCustom(std::string& out, const Spec& verb_spec) const {
    u_.custom.fn(out, u_.custom.obj, verb_spec);
  }
  // The name %T prints; empty where the printer derives it (dynamic values).
  std::string_view type_name() const { return type_name_; }

 private:
  static constexpr std::string_view SignedName(size_t n) {
    return n == 1 ? "int8" : n == 2 ? "int16" : n == 4 ? "int" : "int64";
  }
  static constexpr std::string_view UnsignedName(size_t n) {
    return n == 1 ? "uint8" : n == 2 ? "uint16" : n == 4 ? "uint32" : "uint64";
  }
  template <class T>
  static std::string_view CustomName(const T* p) {
    if constexpr (requires { QxTypeName(p); }) {
      return QxTypeName(p);
    } else {
      return "object";
    }
  }

  Kind kind_;
  std::string_view type_name_;
  std::string_view s_;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    const Error* err;
    const value::Value* val;
    const void* ptr;
    struct {
      const void* obj;
      CustomFn fn;
    } custom;
  } u_{};
};

// Appends the formatted text to `out`.
void AppendArgs(std::string& out, std::string_view fmt, std::span<const Arg> args);
// Appends the arguments in their plain forms, a blank between two operands when neither is a
// text (the "values printed one after another" form).
void AppendPlainArgs(std::string& out, std::span<const Arg> args);
// Appends one argument under one verb.
void AppendOne(std::string& out, const Arg& arg, const Spec& verb_spec);

// The formatted text in a new string, sized up front so that a short message costs one
// allocation (none when it fits the string's inline buffer).
std::string SprintfArgs(std::string_view fmt, std::span<const Arg> args);
std::string SprintArgs(std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(fmt, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return SprintfArgs(fmt, list);
  }
}

template <class... A>
void Appendf(std::string& out, std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    AppendArgs(out, fmt, {});
  } else {
    const Arg list[] = {Arg(args)...};
    AppendArgs(out, fmt, list);
  }
}

template <class... A>
std::string Sprint(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return std::string();
  } else {
    const Arg list[] = {Arg(args)...};
    return SprintArgs(list);
  }
}

// Makes an error whose text is the formatted message; the first %w argument (when it is an
// error) becomes its cause. The formatted error of platform/ and framework/lib/; the layers
// from framework/core up use errors::Errorf instead, and this one only for a %w cause
// (framework/core/errors/errors.h says which constructor where).
Error ErrorfArgs(std::string_view fmt, std::span<const Arg> args);

template <class... A>
Error Errorf(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return ErrorfArgs(fmt, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return ErrorfArgs(fmt, list);
  }
}

// Floating-point texts shared by the printers: the shortest decimal that reads back exactly.
//   FormatFloat(1500000, 'g') == "1.5e+06", FormatFloat(200, 'g') == "200"
// `fmt` is 'g' (exponent when the decimal exponent is < -4 or >= 6 with precision -1, else
// printf's %g rule), 'e' or 'f'; precision -1 means shortest. `bits` 32 gives the shortest
// text that reads back as the same 32-bit float. Exponents have a sign and at least two
// digits. Not-a-number prints "NaN", the infinities "+Inf" and "-Inf".
std::string FormatFloat(double v, char fmt, int precision = -1, int bits = 64);
// The same, appended to `out`.
void AppendFloat(std::string& out, double v, char fmt, int precision = -1, int bits = 64);

// Appends `s` in double quotes with the escapes a reader of double-quoted literals expects:
// \" \\ \a \b \f \n \r \t \v, \xNN for other control bytes and bytes that are not UTF-8,
// \uNNNN / \UNNNNNNNN for runes that do not print; with `ascii_only` every rune above 0x7E
// is escaped too.
void AppendQuoted(std::string& out, std::string_view s, bool ascii_only = false);

// An error description that prints itself derives from this beside qx::ErrorInfo (the
// framework error value does): every verb but %T given to such an error is handed to it
// (%w as %v, width and '-' applied around what it writes), and it prints what it chooses,
// nothing included. Other errors print their message under %v, %s, %+v and %w, quoted
// under %q, in hex under %x and %X.
class ErrorFormatter {
 public:
  virtual void FormatError(std::string& out, const Spec& verb_spec) const = 0;

 protected:
  ~ErrorFormatter() = default;
};

}  // namespace qx::format
