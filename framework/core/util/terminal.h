// Reading answers from the terminal.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util {

// Reads up to and including the next "\n" and returns the line without it; a read failure
// (the end of input included) gives the error "EOF" or the stream's failure.
Result<std::string> ReadInput();
Result<std::string> ReadInput(std::istream& in);

// Prints "<question> [Y/n]: " (or "[y/N]: " when the default is no) and reads answers: an
// empty answer gives the default, "y"/"yes" yes and "n"/"no" no (blank-trimmed, any case);
// anything else prints "Did not understand the answer '<line>'\n" and reads the next line.
// A read failure raises qx::Panic("could not read from input").
bool PromptYesNo(std::string_view question, bool default_yes);
bool PromptYesNo(std::string_view question, bool default_yes, std::istream& in, std::ostream& out);

}  // namespace qx::util
