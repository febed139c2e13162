#include "framework/lib/http/message_io.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "framework/lib/http/conv.h"
#include "framework/lib/http/process_state.h"
#include "platform/format/format.h"

namespace qx::http {

const Error kErrBodyTooLarge = NewError("body size exceeds the given limit");
const Error kErrChunkedStream = NewError("chunked stream");
const Error kErrMissingHost = NewError("missing required Host header in request");
const Error kErrNonGETRequest = NewError("non-GET request received");
const Error kErrNoMultipartForm = NewError("request has no multipart/form-data Content-Type");
const Error kErrBodyStreamTooLong = NewError("body stream is longer than its declared length");

namespace {

std::unique_ptr<char[]> TakeCopyBuffer() {
  return detail::CopyBuffers().TakeOr(
      [] { return std::make_unique<char[]>(detail::kCopyBufferSize); });
}

// Copies r into w through buf (detail::kCopyBufferSize bytes) until r's end or until *copied
// reaches limit; *copied counts the bytes written. The read or write error (not io::kEOF).
Error CopyThrough(io::Writer& w, io::Reader& r, char* buf, int64_t limit, int64_t* copied) {
  while (*copied < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(limit - *copied, detail::kCopyBufferSize));
    Result<size_t> n = r.Read(std::span<char>(buf, want));
    if (!n) return n.error() == io::kEOF ? Error() : n.error();
    if (*n == 0) continue;
    Result<size_t> wn = w.Write(std::span<const char>(buf, *n));
    if (!wn) return wn.error();
    *copied += static_cast<int64_t>(*n);
  }
  return Error();
}

}  // namespace

Result<int64_t> CopyZeroAlloc(io::Writer& w, io::Reader& r) {
  std::unique_ptr<char[]> buf = TakeCopyBuffer();
  int64_t total = 0;
  Error err = CopyThrough(w, r, buf.get(), std::numeric_limits<int64_t>::max(), &total);
  detail::CopyBuffers().Give(std::move(buf));
  if (err) return err;
  return total;
}

namespace detail {

int64_t Round2(int64_t n) {
  if (n <= 0) return 0;
  uint32_t x = static_cast<uint32_t>(n - 1);
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  if (x >= 0x7fffffffu) return 2147483647;
  return static_cast<int64_t>(x) + 1;
}

Error AppendBodyFixedSize(bufio::Reader& r, bufferpool::ByteBuffer& b, int64_t n) {
  if (n <= 0) return Error();
  uint64_t left = static_cast<uint64_t>(n);
  while (left > 0) {
    std::span<char> room = b.Unused();
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kMaxReserveAhead));
    if (room.size() < want) {
      // Grow to what is still missing, but never far ahead of what has arrived, so that a
      // hostile length cannot force a huge allocation; past that, the room doubles.
      if (left > kMaxReserveAhead) want = std::max<size_t>(want, std::min<uint64_t>(b.Len(), left));
      b.GrowTo(want);
      room = b.Unused();
    }
    if (room.size() > left) room = room.subspan(0, static_cast<size_t>(left));
    Result<size_t> got = r.Read(room);
    if (!got) {
      if (got.error() == io::kEOF) return io::kErrUnexpectedEOF;
      return got.error();
    }
    if (*got == 0) throw Panic("BUG: bufio.Reader.Read() returned (0, nil)");
    b.Extend(*got);
    left -= *got;
  }
  return Error();
}

Error ReadBodyIdentity(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b) {
  if (b.Cap() == 0) b.GrowTo(1024);
  for (;;) {
    std::span<char> room = b.Unused();
    if (room.empty()) {
      size_t want = b.Len();  // doubles the room
      if (limit > 0 && b.Len() + want > static_cast<size_t>(limit) + 1) {
        want = static_cast<size_t>(limit) + 1 - b.Len();
      }
      b.GrowTo(std::max<size_t>(want, 1));
      room = b.Unused();
    }
    Result<size_t> got = r.Read(room);
    if (!got) {
      if (got.error() == io::kEOF) return Error();
      return got.error();
    }
    if (*got == 0) throw Panic("BUG: bufio.Reader.Read() returned (0, nil)");
    b.Extend(*got);
    if (limit > 0 && static_cast<int64_t>(b.Len()) > limit) return kErrBodyTooLarge;
  }
}

namespace {

// The free room of b to read a piece of at most `want` bytes into.
std::span<char> DiscardRoom(bufferpool::ByteBuffer& b, uint64_t want) {
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(want, kDiscardPiece));
  if (b.Unused().size() < piece) b.GrowTo(piece);
  return b.Unused().subspan(0, piece);
}

}  // namespace

Error DiscardBodyFixedSize(bufio::Reader& r, bufferpool::ByteBuffer& b, int64_t n,
                           int64_t& counted) {
  if (n <= 0) return Error();
  uint64_t left = static_cast<uint64_t>(n);
  // A short body mostly arrives with its header: what the reader holds of it already is
  // skipped in place, not copied out.
  if (const size_t held = static_cast<size_t>(std::min<uint64_t>(r.Buffered(), left)); held > 0) {
    (void)r.Discard(held);
    counted += static_cast<int64_t>(held);
    left -= held;
  }
  while (left > 0) {
    Result<size_t> got = r.Read(DiscardRoom(b, left));
    if (!got) {
      if (got.error() == io::kEOF) return io::kErrUnexpectedEOF;
      return got.error();
    }
    if (*got == 0) throw Panic("BUG: bufio.Reader.Read() returned (0, nil)");
    counted += static_cast<int64_t>(*got);
    left -= *got;
  }
  return Error();
}

Error DiscardBodyIdentity(bufio::Reader& r, int64_t limit, bufferpool::ByteBuffer& b,
                          int64_t& counted) {
  for (;;) {
    // With a limit, at most one byte past it is read, as ReadBodyIdentity does.
    const uint64_t want = limit > 0 ? static_cast<uint64_t>(limit + 1 - counted) : kDiscardPiece;
    Result<size_t> got = r.Read(DiscardRoom(b, want));
    if (!got) {
      if (got.error() == io::kEOF) return Error();
      return got.error();
    }
    if (*got == 0) throw Panic("BUG: bufio.Reader.Read() returned (0, nil)");
    counted += static_cast<int64_t>(*got);
    if (limit > 0 && counted > limit) return kErrBodyTooLarge;
  }
}

Error WriteBodyFixedSize(bufio::Writer& w, io::Reader& r, int64_t size) {
  if (size > 8192) QX_RETURN_IF_ERROR(w.Flush());
  std::unique_ptr<char[]> buf = TakeCopyBuffer();
  int64_t copied = 0;
  Error err = CopyThrough(w, r, buf.get(), size, &copied);
  if (!err && copied == size) {
    // Extra bytes of a stream longer than declared stay off the wire; their presence is
    // reported, since the body the caller meant was not sent.
    Result<size_t> extra = r.Read(std::span<char>(buf.get(), 1));
    if (extra && *extra > 0) err = kErrBodyStreamTooLong;
  }
  detail::CopyBuffers().Give(std::move(buf));
  if (err) return err;
  if (copied != size) {
    return format::Errorf("copied %d bytes from body stream instead of %d bytes", copied, size);
  }
  return Error();
}

Error WriteChunk(bufio::Writer& w, std::string_view b) {
  QX_RETURN_IF_ERROR(WriteHexInt(w, static_cast<int64_t>(b.size())));
  QX_RETURN_IF_ERROR(w.WriteString("\r\n"));
  if (!b.empty()) {
    QX_RETURN_IF_ERROR(w.WriteString(b));
    QX_RETURN_IF_ERROR(w.WriteString("\r\n"));
  }
  return w.Flush();
}

Error WriteBodyChunked(bufio::Writer& w, io::Reader& r) {
  std::unique_ptr<char[]> buf = TakeCopyBuffer();
  Error err;
  for (;;) {
    Result<size_t> n = r.Read(std::span<char>(buf.get(), detail::kCopyBufferSize));
    if (n && *n > 0) {
      err = WriteChunk(w, std::string_view(buf.get(), *n));
      if (err) break;
      continue;
    }
    if (!n && n.error() == io::kEOF) {
      err = WriteChunk(w, {});
      break;
    }
    if (!n) {
      err = n.error();
      break;
    }
    detail::CopyBuffers().Give(std::move(buf));
    throw Panic("BUG: io.Reader returned 0, nil");
  }
  detail::CopyBuffers().Give(std::move(buf));
  return err;
}

}  // namespace detail
}  // namespace qx::http
