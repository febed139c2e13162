// The MD5 digest (RFC 1321) of a byte string, computed here rather than through the crypto
// library: the id generator needs it at the first task id, and loading the crypto library's
// configuration there cost the start of every run a few milliseconds and about 2 MiB.
//
// MD5 is not a protection of anything: use it only where a format asks for it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qx::util {

std::array<uint8_t, 16> MD5Sum(std::string_view data);

}  // namespace qx::util
