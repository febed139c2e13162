// Reading a Response from the wire and writing one.
#include <cstring>
#include <memory>

#include "framework/lib/http/chunk.h"
#include "framework/lib/http/compress.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/response.h"
#include "framework/lib/http/stream.h"
#include "platform/format/format.h"
#include "platform/net/conn.h"

namespace qx::http {

namespace {

// Reads a copy of bytes (a streamed response whose body was read whole).
class BytesReader final : public ReadCloser {
 public:
  explicit BytesReader(std::string_view b) : b_(b) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (off_ >= b_.size()) return io::kEOF;
    size_t n = std::min(buf.size(), b_.size() - off_);
    std::memcpy(buf.data(), b_.data() + off_, n);
    off_ += n;
    return n;
  }
  Error Close() override { return Error(); }

 private:
  std::string b_;
  size_t off_ = 0;
};

// Every write goes to the compressor, then the compressor and the output are flushed.
class FlushWriter final : public io::Writer {
 public:
  FlushWriter(stackless::Writer* wf, bufio::Writer* bw) : wf_(wf), bw_(bw) {}
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    Result<size_t> n = wf_->Write(p);
    if (!n) return n;
    QX_RETURN_IF_ERROR(wf_->Flush());
    QX_RETURN_IF_ERROR(bw_->Flush());
    return n;
  }

 private:
  stackless::Writer* wf_;
  bufio::Writer* bw_;
};

}  // namespace

Error Response::ReadLimitBody(bufio::Reader& r, int64_t limit) {
  body_limit_ = limit;
  body_ends_with_connection_ = false;
  ResetBody();
  QX_RETURN_IF_ERROR(Header.Read(r));
  // Interim responses (every 1xx but 101, which switches protocols) are passed over.
  while (Header.StatusCode() >= 100 && Header.StatusCode() < 200 && Header.StatusCode() != 101) {
    // The answer has begun: a connection that ends before its final response cut it short.
    if (Error err = Header.Read(r)) return err == io::kEOF ? io::kErrUnexpectedEOF : err;
  }
  if (MustSkipBody()) return Error();
  const int64_t length = Header.ContentLength();
  body_ends_with_connection_ = length == -2;
  if (Error err = ReadBody(r, limit)) {
    // A body that runs until the connection ends may end with a reset as well as with the
    // end of input; any other body cut short by a reset is incomplete.
    if (!(length == -2 && net::IsConnectionReset(err))) return err;
  }
  if (Header.ContentLength() == -1 && !StreamBody) {
    Error err = Header.ReadTrailer(r);
    if (err) {
      if (err != io::kEOF && !net::IsConnectionReset(err)) return err;
      // The body is complete, but the connection ended: it must not be used again.
      Header.SetConnectionClose();
    }
  }
  return Error();
}

Error Response::ReadBody(bufio::Reader& r, int64_t limit) {
  bufferpool::ByteBuffer& b = Buffer();
  b.Reset();
  const int64_t length = Header.ContentLength();
  if (DiscardBody && !StreamBody) {
    int64_t counted = 0;
    Error err;
    if (length >= 0) {
      if (limit > 0 && length > limit) return kErrBodyTooLarge;
      err = detail::DiscardBodyFixedSize(r, b, length, counted);
    } else if (length == -1) {
      err = detail::DiscardBodyChunked(r, limit, b, counted);
    } else {
      err = detail::DiscardBodyIdentity(r, limit, b, counted);
      Header.SetContentLength(counted);
    }
    body_length_ = counted;
    return err;
  }
  Error err;
  if (length >= 0) {
    if (limit > 0 && length > limit) {
      if (StreamBody) {
        SetStream(std::make_unique<RequestStream>(b.Bytes(), &r, &Header));
        return Error();
      }
      return kErrBodyTooLarge;
    }
    err = detail::AppendBodyFixedSize(r, b, length);
  } else if (length == -1) {
    if (StreamBody) {
      SetStream(std::make_unique<RequestStream>(b.Bytes(), &r, &Header));
      return Error();
    }
    err = detail::ReadBodyChunked(r, limit, b);
  } else {
    if (StreamBody) {
      SetStream(std::make_unique<RequestStream>(b.Bytes(), &r, &Header));
      return Error();
    }
    err = detail::ReadBodyIdentity(r, limit, b);
    Header.SetContentLength(static_cast<int64_t>(b.Len()));
  }
  if (!err && StreamBody && !IsBodyStream()) SetStream(std::make_unique<BytesReader>(b.Bytes()));
  return err;
}

Error Response::WriteBodyStream(bufio::Writer& w, bool send_body) {
  io::Reader* stream = BodyStream();
  Error err;
  try {
    const int64_t size = detail::StreamLength(Header, stream);
    if (size >= 0) {
      err = Header.Write(w);
      if (!err && ImmediateHeaderFlush) err = w.Flush();
      if (!err && send_body) err = detail::WriteBodyFixedSize(w, *stream, size);
    } else {
      Header.SetContentLength(-1);
      err = Header.Write(w);
      if (!err && ImmediateHeaderFlush) err = w.Flush();
      if (!err && send_body) err = detail::WriteBodyChunked(w, *stream);
      if (!err) err = Header.WriteTrailer(w);
    }
  } catch (const Panic& p) {
    (void)CloseBodyStream();
    return Error(std::make_shared<BodyStreamWritePanicError>(
        format::Sprintf("panic while writing body stream: %+v", p.message())));
  }
  Error cerr = CloseBodyStream();
  return err ? err : cerr;
}

Error Response::Write(bufio::Writer& w) {
  const bool send = !MustSkipBody();
  if (IsBodyStream()) return WriteBodyStream(w, send);
  std::string_view body = BufferBytes();
  if (send || !body.empty()) Header.SetContentLength(static_cast<int64_t>(body.size()));
  QX_RETURN_IF_ERROR(Header.Write(w));
  if (send && !body.empty()) {
    Result<size_t> n = w.Write(body);
    if (!n) return n.error();
  }
  return Error();
}

Error Response::WriteCompressed(bufio::Writer& w, int level, bool gzip) {
  if (PeekAny(Header, {"content-encoding", "Content-Encoding"}).empty() &&
      Header.IsCompressibleContentType()) {
    if (IsBodyStream()) {
      std::shared_ptr<io::Reader> old(TakeStream().release());
      Header.SetContentLength(-1);
      SetStream(NewStreamReader([old, level, gzip](bufio::Writer& bw) {
        std::unique_ptr<stackless::Writer> zw = gzip ? AcquireStacklessGzipWriter(&bw, level)
                                                     : AcquireStacklessDeflateWriter(&bw, level);
        FlushWriter fw(zw.get(), &bw);
        (void)CopyZeroAlloc(fw, *old);
        if (gzip) {
          ReleaseStacklessGzipWriter(std::move(zw), level);
        } else {
          ReleaseStacklessDeflateWriter(std::move(zw), level);
        }
        (void)CloseStream(old.get());
      }));
      Header.SetContentEncoding(gzip ? kValueGzip : kValueDeflate);
    } else if (BufferBytes().size() >= 200) {
      std::string out;
      if (gzip) {
        AppendGzipBytesLevel(out, BufferBytes(), level);
      } else {
        AppendDeflateBytesLevel(out, BufferBytes(), level);
      }
      Buffer().Set(out);
      Header.SetContentEncoding(gzip ? kValueGzip : kValueDeflate);
    }
  }
  return Write(w);
}

Error Response::WriteGzipLevel(bufio::Writer& w, int level) {
  return WriteCompressed(w, level, true);
}
Error Response::WriteDeflateLevel(bufio::Writer& w, int level) {
  return WriteCompressed(w, level, false);
}

Result<int64_t> Response::WriteTo(io::Writer& w) { return detail::WriteBufio(*this, w); }
std::string Response::String() { return detail::HTTPString(*this); }

}  // namespace qx::http
