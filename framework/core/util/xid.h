// Globally unique ids in the 20-character xid text form.
//
// An id is 12 bytes: the time in seconds (4 bytes, big-endian), a machine id (3 bytes, from
// the host's machine id or name), the process id (2 bytes) and a counter (3 bytes, starting
// at a random value), written in base32hex with lower-case letters ("0-9a-v"). Ids made later
// in one process sort after earlier ones within the same second's counter range.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qx::util {

// A new id; safe for concurrent use (the counter is one atomic).
std::string GetUUID();

// The text form of 12 raw id bytes.
std::string EncodeXID(const std::array<uint8_t, 12>& raw);

}  // namespace qx::util
