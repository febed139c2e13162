#include "framework/lib/http/chunk.h"

#include "framework/lib/http/conv.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/message_io.h"
#include "platform/format/format.h"
#include "platform/io/io.h"

namespace qx::http {

namespace {
const Error kErrChunkLineTooLong = NewError("chunk size line too long");
const Error kErrBrokenCrLf = NewError("cannot find crlf at the end of chunk");
}  // namespace

Result<int64_t> ParseChunkSize(bufio::Reader& r) {
  Result<int64_t> hex = ReadHexInt(r);
  // A chunked body has not ended before its last chunk: the connection's end where a chunk
  // size belongs cuts the body short, and must not read as an answer never begun (which
  // the client may send again) nor as a stream's normal end.
  if (!hex) return hex.error() == io::kEOF ? io::kErrUnexpectedEOF : hex.error();
  const int64_t size = *hex;
  for (size_t n = 0;; ++n) {
    if (n >= kMaxChunkSizeLine) return NewBrokenChunkError(kErrChunkLineTooLong);
    Result<char> c = r.ReadByte();
    if (!c) {
      return NewBrokenChunkError(
          format::Errorf("cannot read '\\r' char at the end of chunk size: %w", c.error()));
    }
    if (*c == '\r') break;
  }
  Result<char> lf = r.ReadByte();
  if (!lf) {
    return NewBrokenChunkError(
        format::Errorf("cannot read %q char at the end of chunk size: %w", "\n", lf.error()));
  }
  if (*lf != '\n') {
    return NewBrokenChunkError(format::Errorf(
        "unexpected char %q at the end of chunk size. Expected %q", std::string(1, *lf), "\n"));
  }
  return size;
}

namespace detail {

Error ReadCrLf(bufio::Reader& r) {
  for (char exp : {'\r', '\n'}) {
    Result<char> c = r.ReadByte();
    if (!c) {
      return NewBrokenChunkError(format::Errorf("cannot read %q char at the end of chunk size: %w",
                                                std::string(1, exp), c.error()));
    }
    if (*c != exp) {
      return NewBrokenChunkError(
          format::Errorf("unexpected char %q at the end of chunk size. Expected %q",
                         std::string(1, *c), std::string(1, exp)));
    }
  }
  return Error();
}

Error ReadBodyChunked(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b) {
  if (b.Len() != 0) throw Panic("BUG: expected zero-length buffer");
  for (;;) {
    QX_ASSIGN_OR_RETURN(int64_t size, ParseChunkSize(r));
    if (size == 0) return Error();
    if (limit > 0 && static_cast<int64_t>(b.Len()) + size > limit) return kErrBodyTooLarge;
    QX_RETURN_IF_ERROR(AppendBodyFixedSize(r, b, size + 2));
    std::string_view tail = b.Bytes().substr(b.Len() - 2);
    if (tail != "\r\n") return NewBrokenChunkError(kErrBrokenCrLf);
    b.Truncate(b.Len() - 2);
  }
}

Error DiscardBodyChunked(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b,
                         int64_t& counted) {
  for (;;) {
    QX_ASSIGN_OR_RETURN(int64_t size, ParseChunkSize(r));
    if (size == 0) return Error();
    if (limit > 0 && counted + size > limit) return kErrBodyTooLarge;
    QX_RETURN_IF_ERROR(DiscardBodyFixedSize(r, b, size, counted));
    // The CR LF after the data counts while it is read, and is taken off once it is whole.
    bool crlf = true;
    for (char exp : {'\r', '\n'}) {
      Result<char> c = r.ReadByte();
      if (!c) return c.error() == io::kEOF ? io::kErrUnexpectedEOF : c.error();
      ++counted;
      crlf = crlf && *c == exp;
    }
    if (!crlf) return NewBrokenChunkError(kErrBrokenCrLf);
    counted -= 2;
  }
}

}  // namespace detail
}  // namespace qx::http
