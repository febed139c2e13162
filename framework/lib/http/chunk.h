// Reading chunked bodies: the size line of a chunk, the CR LF after a chunk's data, and a
// whole chunked body into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/bufio/reader.h"

namespace qx::http {

// The longest chunk-size line accepted: the size, extensions and blanks before its CR LF.
inline constexpr size_t kMaxChunkSizeLine = 4096;

// Reads a chunk-size line: the hexadecimal size (errors of ReadHexInt, but the end of input,
// which cuts the body short, is io::kErrUnexpectedEOF), then extensions and blanks skipped up
// to CR LF. Framing errors are BrokenChunkErrors; a line longer than kMaxChunkSizeLine fails
// with "chunk size line too long" instead of reading on.
Result<int64_t> ParseChunkSize(bufio::Reader& r);

namespace detail {

// Reads a chunked body up to its last chunk (the trailer is left unread). With limit > 0, a
// body longer than limit fails with kErrBodyTooLarge.
Error ReadBodyChunked(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b);
// ReadBodyChunked with the data passed through b's free room and not kept (see
// DiscardBodyFixedSize): `counted` ends as b.Len() would have, also on a failure.
Error DiscardBodyChunked(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b,
                         int64_t& counted);
// Reads CR LF.
Error ReadCrLf(bufio::Reader& r);

}  // namespace detail
}  // namespace qx::http
