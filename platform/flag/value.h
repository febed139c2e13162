// The value behind one command-line option, and the texts the built-in option kinds accept.
//
// A `Value` turns the text given on the command line into the option's value. The option set
// (flag_set.h) owns the built-in kinds (switches, integers, floats, texts, repeatable texts and
// callbacks); any other kind implements this interface and is declared with `FlagSet::Var`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::flag {

// The text is not in the form the kind accepts.
extern const Error kErrSyntax;
// The text is a number outside the kind's range.
extern const Error kErrRange;

class Value {
 public:
  virtual ~Value() = default;

  // Takes one occurrence of the option with its text. A repeatable kind takes every
  // occurrence in command-line order; the others keep the last one.
  virtual Error Set(std::string_view text) = 0;
  // The current value as the usage listing and `FlagSet::Lookup` show it.
  virtual std::string String() const = 0;
  // True for switches: they take no separate word ("-x" means true; "-x=false" is allowed).
  virtual bool IsBool() const { return false; }
  // Restores the value given at declaration. The option set calls it for every option at the
  // start of each parse, so each parse starts again from the defaults and the command line.
  virtual void Reset() {}
  // The kind's word in the usage listing ("int", "string", ...); empty for switches.
  virtual std::string_view TypeName() const { return "value"; }
};

// The texts of option values. They differ from configuration number texts
// (conftree::parse): a leading "0" is decimal here ("010" is 10) and no underscores are read.
//
// "1", "t", "T", "true", "TRUE", "True" are true; "0", "f", "F", "false", "FALSE", "False"
// are false; anything else is kErrSyntax.
Result<bool> ParseOptionBool(std::string_view text);
// A signed 64-bit integer: an optional sign, then decimal digits, or "0x"/"0X" with hex
// digits, "0o"/"0O" with octal digits, or "0b"/"0B" with binary digits. kErrSyntax or
// kErrRange otherwise.
Result<int64_t> ParseOptionInt(std::string_view text);
// A 64-bit float in decimal or scientific notation (an optional sign, "inf" and "nan"
// included). kErrSyntax or kErrRange otherwise.
Result<double> ParseOptionFloat(std::string_view text);

}  // namespace qx::flag
