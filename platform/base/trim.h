// Trimming white space off a text.
#pragma once

#include <string_view>

namespace qx {

// s without leading and trailing white space (blank, \t, \n, \v, \f, \r); a view into s.
std::string_view TrimSpaces(std::string_view s);

}  // namespace qx
