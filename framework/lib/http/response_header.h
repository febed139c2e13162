// ResponseHeader: the header block of one HTTP/1.1 response.
//
// Status code and message, protocol, the special headers (content-type, content-encoding,
// Content-Length, Server, Set-Cookie, trailer names, Connection: close) in fields of their own,
// and every other header as a name/value pair in order. Storage, views, normalising and the
// refusal of names and values that would break the block are as for RequestHeader.
//
// Written block (AppendBytes): status line, Server, Date (the process-wide Date text),
// content-type (default "text/plain; charset=utf-8" unless the length is 0 and none was set),
// content-encoding, Content-Length, the other headers, Trailer, Set-Cookie lines,
// Connection: close, CR LF.
//
// Parsed from the wire (Read): the body length is 0 or more for a fixed length, -1 for a
// chunked body (chunked the last transfer coding) and -2 for a body that runs until the
// connection closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/lib/http/args.h"
#include "framework/lib/http/conv.h"
#include "framework/lib/http/function_ref.h"
#include "framework/lib/http/header_base.h"
#include "framework/lib/http/kept_text.h"
#include "platform/base/error.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"

namespace qx::http {

class Cookie;

// The switches, Set, SetCanonical, Add, the length and connection flags, trailer names,
// Len, Header, Write, TrailerHeader, Read, ReadTrailer and ParseTrailer are HeaderBase's.
class ResponseHeader : public detail::HeaderBase<ResponseHeader> {
 public:
  // Peek and Del as for RequestHeader. Set, SetCanonical and Add of "Date" and
  // "Transfer-Encoding" store nothing.
  std::string_view Peek(std::string_view key);
  void Del(std::string_view key);

  // 0 when none was set or read.
  int64_t StatusCode() const { return status_code_; }
  void SetStatusCode(int64_t code) { status_code_ = code; }
  std::string_view StatusMessage() const { return status_message_; }
  void SetStatusMessage(std::string_view m);
  std::string_view Protocol() const {
    return protocol_.empty() ? std::string_view("HTTP/1.1") : protocol_;
  }
  void SetProtocol(std::string_view p);
  // "text/plain; charset=utf-8" when none was set, unless SetNoDefaultContentType.
  std::string_view ContentType() const;
  void SetContentType(std::string_view ct);
  void SetNoDefaultDate(bool v) { no_default_date_ = v; }
  std::string_view ContentEncoding() const { return content_encoding_; }
  void SetContentEncoding(std::string_view ce);
  std::string_view Server() const { return server_; }
  void SetServer(std::string_view s);

  // Nothing for 1xx, 204 and 304; n >= 0 a fixed length (Transfer-Encoding removed); -2 until
  // close (Transfer-Encoding identity, connection close); other negatives chunked.
  void SetContentLength(int64_t n);
  bool ConnectionUpgrade();
  // True for 1xx, 204 and 304: such responses carry no body.
  bool MustSkipContentLength() const {
    return status_code_ == 204 || status_code_ == 304 ||
           (status_code_ >= 100 && status_code_ < 200);
  }
  bool IsCompressibleContentType() const;
  void SetLastModified(Time t);
  // "Content-Range: bytes start-end/size"; the numbers must not be negative.
  void SetContentRange(int64_t start, int64_t end, int64_t size);

  // Cookies to set: one entry per cookie name with its whole Set-Cookie text.
  void SetCookie(Cookie& c);
  std::string_view PeekCookie(std::string_view name) const;
  // Parses the stored text for c.Key() into c; false when absent.
  bool GetCookie(Cookie& c) const;
  void DelCookie(std::string_view name) {
    if (rare_) rare_->cookies.DelAll(name);
  }
  void DelAllCookies() {
    if (rare_) rare_->cookies.Reset();
  }
  // Replaces the cookie by one that expires at once, so the client removes it.
  void DelClientCookie(std::string_view name);
  void VisitAllCookie(HeaderVisitor fn) const;

  // fn(name, value) for Content-Length, content-type (default included), content-encoding,
  // Server, each Set-Cookie, Trailer, the other headers and Connection.
  void VisitAll(HeaderVisitor fn);

  void Reset();
  void ResetSkipNormalize();
  // dst becomes a copy (the secure-error switch is not copied).
  void CopyTo(ResponseHeader& dst) const;

  // Replaces the content of dst by the header block.
  void AppendBytes(std::string& dst);
  // Read (HeaderBase): a reader that fails or ends before the first byte gives io::kEOF (or
  // kErrTimeout when it timed out).
  Result<size_t> Parse(std::string_view buf);

 private:
  friend class detail::HeaderBase<ResponseHeader>;

  bool SetSpecial(std::string_view key, std::string_view value);
  Result<size_t> ParseFirstLine(std::string_view buf);
  Result<size_t> ParseHeaders(std::string_view buf);
  // The error of a read attempt that found nothing buffered after a peek that failed with perr.
  Error NothingToParse(bufio::Reader& r, size_t n, const Error& perr) const;

  bool no_default_date_ = false;  // first: it takes room in the base's tail padding
  int64_t status_code_ = 0;
  detail::KeptText status_message_;
  std::string protocol_;
  std::string content_encoding_;
  detail::KeptText server_;
};

}  // namespace qx::http
