// Shared pieces of putting messages on the wire and reading them back: the error values of
// body reading and writing, pooled copying, and the body framing steps (fixed length, until
// the connection closes, chunked writing) used by Request and Response. Reading chunked
// bodies is in chunk.h; decoding a body's content coding in compress.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/bufferpool/pool.h"
#include "framework/lib/http/message_body.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"

namespace qx::http {

// "body size exceeds the given limit"
extern const Error kErrBodyTooLarge;
// "chunked stream"
extern const Error kErrChunkedStream;
// "missing required Host header in request"
extern const Error kErrMissingHost;
// "non-GET request received"
extern const Error kErrNonGETRequest;
// "request has no multipart/form-data Content-Type"
extern const Error kErrNoMultipartForm;
// "body stream is longer than its declared length": the declared bytes were written, the
// rest was kept off the wire.
extern const Error kErrBodyStreamTooLong;

// An unrecoverable error raised while a response body stream was written.
class BodyStreamWritePanicError final : public ErrorInfo {
 public:
  explicit BodyStreamWritePanicError(std::string message)
      : ErrorInfo(std::move(message), nullptr, std::nullopt) {}
};

// Copies r into w through a pooled 4096-byte buffer until r's end; the bytes copied.
Result<int64_t> CopyZeroAlloc(io::Writer& w, io::Reader& r);

namespace detail {

// The length a body stream goes out with: the header's, or else the bytes a LimitedReader
// stream has left (then stored into the header); negative when unknown (sent chunked).
template <class Header>
int64_t StreamLength(Header& h, io::Reader* stream) {
  int64_t size = h.ContentLength();
  if (size < 0) {
    const int64_t n = LimitedReaderSize(stream);
    if (n >= 0) {
      size = n;
      h.SetContentLength(size);
    }
  }
  return size;
}

// Room reserved ahead of the bytes actually received, at most: a declared length or chunk
// size larger than this grows the buffer only as bytes arrive.
inline constexpr size_t kMaxReserveAhead = size_t{4} << 20;

// The smallest power of two >= n, worked out on the low 32 bits of n - 1 (2147483647 for
// results of 2^31 or more); 0 for n <= 0.
int64_t Round2(int64_t n);

// Appends exactly n bytes of r to b; "unexpected EOF" when r ends first (b keeps what came).
Error AppendBodyFixedSize(bufio::Reader& r, bufferpool::ByteBuffer& b, int64_t n);
// Reads until the end of the connection.
Error ReadBodyIdentity(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b);

// The room a body read through but not kept passes through, at most.
inline constexpr size_t kDiscardPiece = size_t{64} << 10;
// As AppendBodyFixedSize and ReadBodyIdentity, but the bytes are not kept: those the reader
// holds of a fixed-length body are skipped in place, the others pass through b's free room
// (grown once to at most kDiscardPiece). `counted` grows by every byte read, also when the
// read fails part way, so it ends as b.Len() would have.
Error DiscardBodyFixedSize(bufio::Reader& r, bufferpool::ByteBuffer& b, int64_t n,
                           int64_t& counted);
Error DiscardBodyIdentity(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b,
                          int64_t& counted);

// Copies exactly size bytes of r into w (flushing w first when size > 8192).
Error WriteBodyFixedSize(bufio::Writer& w, io::Reader& r, int64_t size);
// Copies r into w as chunks, ending with the last chunk (the trailer is the caller's).
Error WriteBodyChunked(bufio::Writer& w, io::Reader& r);
// One chunk (size line, bytes, CR LF), then a flush.
Error WriteChunk(bufio::Writer& w, std::string_view b);

// Counts the bytes the inner writer accepted.
class StatsWriter final : public io::Writer {
 public:
  explicit StatsWriter(io::Writer* w) : w_(w) {}
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    Result<size_t> n = w_->Write(p);
    if (n) written_ += static_cast<int64_t>(*n);
    return n;
  }
  int64_t written() const { return written_; }

 private:
  io::Writer* w_;
  int64_t written_ = 0;
};

// Writes a message through a buffered writer over w; the bytes w accepted.
template <class M>
Result<int64_t> WriteBufio(M& m, io::Writer& w) {
  StatsWriter sw(&w);
  bufio::Writer bw(&sw);
  Error err = m.Write(bw);
  Error ferr = bw.Flush();
  if (!err) err = ferr;
  if (err) return err;
  return sw.written();
}

// The message as Write puts it on the wire, built in a buffer of the pool "http"; the error's
// text when writing fails.
template <class M>
std::string HTTPString(M& m) {
  bufferpool::ByteBuffer* b = bufferpool::Get("http");
  std::string out;
  {
    bufio::Writer bw(b);
    Error err = m.Write(bw);
    if (!err) err = bw.Flush();
    out = err ? std::string(err.Message()) : b->String();
  }
  bufferpool::Put("http", b);
  return out;
}

}  // namespace detail
}  // namespace qx::http
