// Globally unique ids in the 20-character xid text form.
//
// An id is 12 bytes: the time in seconds (4 bytes, big-endian), a machine id (3 bytes, from
// the host's machine id or name), the process id (2 bytes) and a counter (3 bytes, starting
// at a random value), written in base32hex with lower-case letters ("0-9a-v"). Ids made later
// in one process sort after earlier ones within the same second's counter range.
//
// Process-wide state (xid.cpp): the generator, made on first use: the machine id, the
// counter and the process id (read again by a forked child through a fork handler).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qx::util {

inline constexpr size_t kXIDLength = 20;

// A new id; safe for concurrent use (the counter is one atomic). The time is the runtime's
// wall clock; the process id is read once (and again in a forked child).
std::string GetUUID();
// The same id appended to out, without a string of its own.
void AppendUUID(std::string& out);

// The text form of 12 raw id bytes.
std::string EncodeXID(const std::array<uint8_t, 12>& raw);

}  // namespace qx::util
