// Regular expressions and plain texts compiled into fast string matchers.
//
//   QX_ASSIGN_OR_RETURN(match::Matcher m, match::Compile("^\\d{4}-\\d{2}-\\d{2}"));
//   m.MatchString("2024-01-31T00:00");  // true, without a regular-expression engine
//   m.String();                         // "<prefix num date>"
//
// `Compile` validates the pattern with RE2 (RE2 syntax, Perl classes, "." not matching a line
// feed, "^" and "$" at the ends of the text), parses it into a syntax tree, rewrites the tree
// (capture groups dropped, a leading ".*" or "^.*" and a trailing ".*" or ".*$" trimmed,
// written-out repetitions merged into counted ones) and picks the first fitting shape:
//
//   a literal                                 <substring 'lit'>
//   ^literal$                                 <string 'lit'>
//   lit1|lit2|...                             <alt substring 'lit1,lit2'>
//   ^(lit1|lit2)$                             <one of 'lit1,lit2'>
//   ^literal                                  <prefix string 'lit'>
//   ^(lit1|lit2)                              <alt prefix string 'lit1,lit2'>
//   ^[lit]\d{n}(lit\d{m})*[lit]               <prefix num date>
//   ^$                                        <empty>
//   ^\s*$                                     <empty whitespace>
//   .*  ^.*  ^.*$  .*$                        <any>
//   anything else: RE2, unanchored search     the pattern text
//
// Literals that fold case ((?i)) are not plain literals. Every matcher answers as an
// unanchored RE2 search of the pattern would, except where trimming ".*" dropped the rule
// that "." matches neither a line feed nor a byte that is not UTF-8: ".*error.*" and
// "^.*error" match "x\nerror", and "^.*$" matches every text.
//
// A Matcher is immutable once made: copies share the compiled form, and any number of
// threads may match with one at once. Matching allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::util::match {

// The shape a Matcher was compiled into.
enum class MatcherKind : uint8_t {
  kNone,  // a default-constructed Matcher: matches nothing
  kSubstring,
  kEquals,
  kAltSubstring,
  kOneOf,
  kPrefix,
  kAltPrefix,
  kPrefixNumDate,
  kEmptyString,
  kEmptyWhiteString,
  kAny,
  kRegexp,
};

namespace detail {
// One compiled shape. Both match operations give the same answer for the same bytes.
class StringMatcher {
 public:
  virtual ~StringMatcher() = default;
  virtual bool MatchString(std::string_view text) const = 0;
  virtual std::string String() const = 0;
  virtual MatcherKind Kind() const = 0;
};
}  // namespace detail

class Matcher {
 public:
  // Matches nothing; String() is "<nil>".
  Matcher() = default;
  explicit Matcher(std::shared_ptr<const detail::StringMatcher> m) : m_(std::move(m)) {}

  bool Match(std::span<const uint8_t> bytes) const {
    return MatchString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  bool MatchString(std::string_view text) const { return m_ && m_->MatchString(text); }
  // The text form of the shape (see the table above).
  std::string String() const;
  MatcherKind Kind() const { return m_ ? m_->Kind() : MatcherKind::kNone; }

  // A list: true when some element that is a text matches (other elements are skipped).
  // Any other value, a single text included: false.
  bool MatchAnyString(const value::Value& v) const;
  // A list: false when some element that is a text does not match. Any other value, an
  // empty list included: true.
  bool MatchAllStrings(const value::Value& v) const;

  // The configuration tree's text hook: compiles `text` with Compile and keeps the result;
  // a compile error is returned and leaves the matcher as it was.
  Error Unpack(std::string_view text);

 private:
  std::shared_ptr<const detail::StringMatcher> m_;
};

// Compiles a pattern in RE2 syntax; a pattern that RE2 refuses gives RE2's error text.
Result<Matcher> Compile(std::string_view pattern);
// A matcher of the plain text: <empty> for an empty text (it then matches only an empty
// text), else <substring 'text'>. Never fails.
Matcher CompileString(std::string_view text);

}  // namespace qx::util::match
