// The value parser: types a text (a resolved reference, a splice's result) into a value.
//
//   Result<Any> v = ValueWithConfig("[1, 'a', \"b\"]", FullParseConfig);  // list 1, a, b
//   Result<Any> n = ValueWithConfig("042", PlainParseConfig);             // uint 34
//
// Primitive texts are typed in this order: "null" gives null; the words t T true True TRUE
// on ON / f F false False FALSE off OFF give booleans; then an unsigned integer, a signed
// integer, a float (numtext.h rules); anything else stays text. With `Array`/`Object` a
// leading "[" / "{" starts a list / object; with the quote flags a leading quote starts a
// quoted text. Several top-level values separated by "," form a list unless `IgnoreCommas`.
// Empty lists and objects give null. Lists and objects nest at most kMaxDepth (limits.h)
// levels; a deeper text fails with "exceeded maximum nesting depth of 64". Errors read
// "<failure> when parsing '<text>'".
#pragma once

#include <string_view>

#include "framework/lib/conftree/parse/any.h"
#include "platform/base/result.h"

namespace qx::conftree::parse {

// Parse settings.
struct Config {
  bool Array = false;         // a leading "[" starts a list
  bool Object = false;        // a leading "{" starts an object (requires Array)
  bool StringDQuote = false;  // a leading double quote starts a quoted text with escapes
  bool StringSQuote = false;  // a leading single quote starts a raw quoted text
  bool IgnoreCommas = false;  // a comma does not separate top-level values
  bool TrimSpace = false;     // surrounding white space is removed from the text and values

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr Config FullParseConfig{true, true, true, true, true, false};
inline constexpr Config PlainParseConfig{false, false, false, false, true, false};

Result<Any> ValueWithConfig(std::string_view text, const Config& cfg);

}  // namespace qx::conftree::parse
