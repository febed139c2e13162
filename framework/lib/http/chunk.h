// Reading the size line of a chunk of a chunked body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/result.h"
#include "platform/bufio/reader.h"

namespace qx::http {

// The longest chunk-size line accepted: the size, extensions and blanks before its CR LF.
inline constexpr size_t kMaxChunkSizeLine = 4096;

// Reads a chunk-size line: the hexadecimal size (errors of ReadHexInt), then extensions and
// blanks skipped up to CR LF. Framing errors are BrokenChunkErrors; a line longer than
// kMaxChunkSizeLine fails with "chunk size line too long" instead of reading on.
Result<int64_t> ParseChunkSize(bufio::Reader& r);

}  // namespace qx::http
