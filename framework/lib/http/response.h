// Response: one HTTP response of the client library, its header and body.
//
// The body is a buffer or a stream (message_body.h). Reading a response from a connection
// and writing one are in response_io.cpp; the binary codec in codec.cpp.
//
// Byte views returned by accessors are the response's own storage, valid until its next
// change. One task uses a response at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/http/codec_locks.h"
#include "framework/lib/http/message_body.h"
#include "framework/lib/http/response_header.h"
#include "platform/base/result.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"
#include "platform/net/addr.h"
#include "platform/net/conn.h"

namespace qx::http {

// BodyWriter, AppendBodyString, SetBodyString, SetBodyStream, SetBodyStreamWriter, the
// connection and secure-error switches, BodyBuffer, SwapBody and BodyWriteTo come from
// detail::MessageBase and detail::MessageBody.
class Response : public detail::MessageBase<Response> {
 public:
  // The switches come first: they take room in the tail padding of the message's base.
  // Carried for callers; nothing in the library reads it.
  bool Cached = false;
  // When a body stream is written, flush the header before the body.
  bool ImmediateHeaderFlush = false;
  // When reading, leave the body as a stream instead of reading it whole.
  bool StreamBody = false;
  // The response has no body to read or write.
  bool SkipBody = false;
  // When reading, read the body through in bounded pieces and keep none of it: its errors
  // are as when it is kept, GetBodyLength gives the bytes read, Body is empty. A stream
  // (StreamBody) goes first.
  bool DiscardBody = false;
  ResponseHeader Header;

  Response() : MessageBase(true) {}
  ~Response();

  int64_t StatusCode() const { return Header.StatusCode(); }
  void SetStatusCode(int64_t code) { Header.SetStatusCode(code); }
  const net::Addr& RemoteAddr() const { return raddr_; }
  const net::Addr& LocalAddr() const { return laddr_; }
  // Stores the connection's remote and local addresses.
  void ParseNetConn(const net::Conn& c) {
    raddr_ = c.RemoteAddr();
    laddr_ = c.LocalAddr();
  }

  // --- Body
  // The body: a stream is read whole into the buffer first (its error text on failure).
  std::string_view Body();
  void AppendBody(std::string_view b);
  void SetBody(std::string_view b);
  void SetRawBody(std::string_view b);
  void ResetBody() { ResetBodyState(); }
  // The cached body length (a stream counts as nothing); header bytes not counted.
  int64_t GetBodyLength() { return CachedLength(BufferBytes()); }
  int64_t GetResponseLength() { return GetBodyLength(); }
  // The body decoded by its content encoding ("gzip", "deflate"); the decoder's error text
  // in place of the body when it does not decode. The decoded size obeys the limit the body
  // was read with (ReadLimitBody), as the raw body does.
  std::string_view GetRawBody();
  // GetRawBody with the decoded size bounded by `limit` (> 0) instead: kErrBodyTooLarge when a
  // "gzip" or "deflate" body decodes to more (nothing of it is kept). A body that does not
  // decode gives the decoder's error text in its place, as GetRawBody does.
  Result<std::string_view> GetRawBodyUpTo(int64_t limit);
  Result<std::string> BodyGunzip();
  Result<std::string> BodyInflate();
  Result<std::string> BodyUnbrotli();
  Result<std::string> BodyUncompressed();
  // Whether a content encoding is set, and its value.
  std::pair<bool, std::string_view> IsCompressed();
  void ClearContentEncoding();
  // Opens the file and makes it the body stream with its size and modification time.
  Error SendFile(const std::string& path);

  // --- Whole message
  void Reset();
  void CopyTo(Response& dst);
  // Takes the other's status, headers, body and content encoding.
  void CopyMergeHeader(Response& other);
  std::string String();

  // --- Wire (response_io.cpp)
  Error Write(bufio::Writer& w);
  Error WriteGzip(bufio::Writer& w) { return WriteGzipLevel(w, 6); }
  Error WriteGzipLevel(bufio::Writer& w, int level);
  Error WriteDeflate(bufio::Writer& w) { return WriteDeflateLevel(w, 6); }
  Error WriteDeflateLevel(bufio::Writer& w, int level);
  Result<int64_t> WriteTo(io::Writer& w);
  Error Read(bufio::Reader& r) { return ReadLimitBody(r, 0); }
  // Reads one response: interim 1xx responses (but 101) are passed over; the body is read
  // unless the status or SkipBody rules it out. With limit > 0 a larger body fails with
  // kErrBodyTooLarge (a streamed response becomes a stream instead).
  Error ReadLimitBody(bufio::Reader& r, int64_t limit);
  Error ReadBody(bufio::Reader& r, int64_t limit);

  // --- Codec (codec.cpp)
  std::string Encode();
  Error Decode(std::string_view b);

  // The body limit of the last read (0: none).
  int64_t BodyLimit() const { return body_limit_; }
  // True when the last read took a body (or made a stream of one) that runs until the
  // connection ends, as a response without a length does even when it asks for an upgrade
  // rather than a close: that connection cannot carry another exchange.
  bool BodyEndsWithConnection() const { return body_ends_with_connection_; }

 private:
  bool MustSkipBody() const { return SkipBody || Header.MustSkipContentLength(); }
  Error WriteBodyStream(bufio::Writer& w, bool send_body);
  Error WriteCompressed(bufio::Writer& w, int level, bool gzip);

  net::Addr raddr_;
  net::Addr laddr_;
  int64_t body_limit_ = 0;
  detail::CodecLocks codec_locks_;
  bool body_ends_with_connection_ = false;
};

std::string_view PeekAny(ResponseHeader& h, std::initializer_list<std::string_view> names);

}  // namespace qx::http
