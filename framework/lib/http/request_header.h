// RequestHeader: the header block of one HTTP/1.1 request.
//
// The first line's parts, the special headers (Host, content-type, User-Agent,
// Content-Length, Connection: close, cookies, trailer names) in fields of their own, and every
// other header as a name/value pair in insertion order. Texts are owned and reused: setters
// copy, Reset only empties, getters return views valid until the next change, so a reused
// header allocates nothing once grown.
//
// Names are normalised (X-Request-Id) unless DisableNormalizing is on. No setter lets a name
// or value break the header block: names that are not tokens are refused (the call returns
// false and changes nothing) and CR and LF in values become blanks.
//
// Written block (AppendBytes): request line, User-Agent, Host, content-type (default
// "application/json" for every method but HEAD), Content-Length, the other headers, Trailer,
// Cookie, Connection: close, CR LF.
//
// One task uses a header at a time, even to read: Peek and Header use scratch storage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/lib/http/args.h"
#include "framework/lib/http/function_ref.h"
#include "framework/lib/http/header_base.h"
#include "platform/base/error.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"

namespace qx::http {

class URI;

// The switches, Set, SetCanonical, Add, the length and connection flags, trailer names,
// Len, Header, Write, TrailerHeader, Read, ReadTrailer and ParseTrailer are HeaderBase's.
class RequestHeader : public detail::HeaderBase<RequestHeader> {
 public:
  // The value of a header (empty when absent): special headers from their fields, others the
  // first entry with the normalised name.
  std::string_view Peek(std::string_view key);
  // Deletes a header: empties a special field and removes every entry with the name.
  void Del(std::string_view key);

  std::string_view Method() const { return method_.empty() ? std::string_view("GET") : method_; }
  void SetMethod(std::string_view m);
  bool IsGet() const { return Method() == "GET"; }
  bool IsPost() const { return Method() == "POST"; }
  bool IsPut() const { return Method() == "PUT"; }
  bool IsHead() const { return Method() == "HEAD"; }
  bool IsDelete() const { return Method() == "DELETE"; }
  bool IsConnect() const { return Method() == "CONNECT"; }
  bool IsOptions() const { return Method() == "OPTIONS"; }
  bool IsTrace() const { return Method() == "TRACE"; }
  bool IsPatch() const { return Method() == "PATCH"; }
  std::string_view RequestURI() const {
    return request_uri_.empty() ? std::string_view("/") : request_uri_;
  }
  void SetRequestURI(std::string_view uri);
  // SetRequestURI of uri's request-URI form (URI::AppendRequestURI), written in place.
  void SetRequestURIOf(URI& uri);
  std::string_view Protocol() const {
    return proto_.empty() ? std::string_view("HTTP/1.1") : proto_;
  }
  void SetProtocol(std::string_view p);
  std::string_view Host() const { return host_; }
  void SetHost(std::string_view h);
  std::string_view UserAgent() const { return user_agent_; }
  void SetUserAgent(std::string_view ua);
  // No default on requests.
  std::string_view ContentType() const { return content_type_; }
  void SetContentType(std::string_view ct);
  // The ordinary header content-encoding, found in any spelling; the setter stores it under
  // the normalised name ("Content-Encoding", or "content-encoding" while normalising is off)
  // in place of any other spelling.
  std::string_view ContentEncoding() const;
  void SetContentEncoding(std::string_view ce);
  std::string_view Referer();
  void SetReferer(std::string_view r) { Set("Referer", r); }

  // n >= 0 sets the length and removes Transfer-Encoding; a negative n makes the body chunked.
  void SetContentLength(int64_t n);
  bool ConnectionUpgrade() { return HasToken(Peek("Connection"), "Upgrade"); }
  // The header lines of a parsed request as they arrived, up to the empty line.
  std::string_view RawHeaders() const { return rare_ ? rare_->raw_headers : std::string_view(); }
  // "Range: bytes=start-end"; a negative start asks for the last -start bytes, a negative end
  // leaves the end open.
  void SetByteRange(int64_t start, int64_t end);
  // The first occurrence of `coding` in Accept-Encoding, standing alone in the list.
  bool HasAcceptEncoding(std::string_view coding);
  void SetMultipartFormBoundary(std::string_view boundary);
  std::string_view MultipartFormBoundary() const;

  // Cookies (parsed Cookie headers are collected into the list on first use).
  std::string_view Cookie(std::string_view name);
  void SetCookie(std::string_view name, std::string_view value);
  void DelCookie(std::string_view name);
  void DelAllCookies();
  void VisitAllCookie(HeaderVisitor fn);

  // fn(name, value) for every header as written: Host, Content-Length, content-type,
  // User-Agent, Trailer, Cookie, the other headers, Connection.
  void VisitAll(HeaderVisitor fn);
  // fn(name, value) for every line of a parsed request in arrival order.
  void VisitAllInOrder(HeaderVisitor fn);

  // Everything emptied; normalising on, default content type on.
  void Reset();
  // Everything emptied but the normalising and default switches.
  void ResetSkipNormalize();
  // dst becomes a copy (secure-error switch and no-default-content-type switch not copied).
  void CopyTo(RequestHeader& dst) const;

  // Appends the header block to dst.
  void AppendBytes(std::string& dst);
  // Parses a complete block in memory; the number of bytes it takes.
  Result<size_t> Parse(std::string_view buf);

 private:
  friend class detail::HeaderBase<RequestHeader>;

  static bool HasToken(std::string_view value, std::string_view token);
  bool SetSpecial(std::string_view key, std::string_view value);
  void CollectCookies();
  Result<size_t> ParseFirstLine(std::string_view buf);
  Result<size_t> ParseHeaders(std::string_view buf);
  Error ReadRawHeaders(std::string_view buf);
  // The error of a read attempt that found nothing buffered after a peek that failed with perr.
  Error NothingToParse(bufio::Reader& r, size_t n, const Error& perr) const;

  bool cookies_collected_ = false;  // first: it takes room in the base's tail padding
  std::string method_;
  std::string request_uri_;
  std::string proto_;
  std::string host_;
  std::string user_agent_;
};

}  // namespace qx::http
