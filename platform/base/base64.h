// Standard Base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 "+" "/", padded with "=" to
// a multiple of four characters, no line breaks.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// Appends the Base64 of `bytes` to `out` ("" for no bytes, "Zm8=" for "fo").
void AppendBase64(std::string& out, std::string_view bytes);

// The Base64 of `bytes`.
std::string EncodeBase64(std::string_view bytes);

}  // namespace qx
