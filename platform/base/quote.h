// Quoting a text for an error message or a help line.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// `text` between double quotes: `"` and `\` get a backslash, newline, carriage return and tab
// are written "\n", "\r", "\t", every other byte below 0x20 and 0x7f as "\x" and two lower-case
// hex digits ("\x01"); every other byte, UTF-8 or not, stays as it is. The form the option
// parser and the configuration number and duration readers show a given value in.
std::string Quote(std::string_view text);

}  // namespace qx
