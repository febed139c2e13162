// Base64url without padding (RFC 4648 section 5), as cookies and signed tokens carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::util {

std::string EncodeBase64URL(std::string_view bytes);
// The bytes, or nothing for a text with a byte outside the alphabet or an impossible length.
std::optional<std::string> DecodeBase64URL(std::string_view text);

}  // namespace qx::util
