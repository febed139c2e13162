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
#include "platform/base/error.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"

namespace qx::http {

class RequestHeader {
 public:
  // Normalising of names (on by default; Reset turns it on again).
  void DisableNormalizing() { disable_normalizing_ = true; }
  void EnableNormalizing() { disable_normalizing_ = false; }
  bool IsNormalizingDisabled() const { return disable_normalizing_; }
  // Keep message contents out of error texts.
  void SetSecureErrorLogMessage(bool v) { secure_error_log_message_ = v; }

  // Sets a header: special headers go to their fields, others replace the first entry with the
  // same (normalised) name or are appended. False when the name is refused.
  bool Set(std::string_view key, std::string_view value);
  // As Set, with a name the caller normalised already.
  bool SetCanonical(std::string_view key, std::string_view value);
  // Adds a header: special headers as Set, others appended even when present.
  bool Add(std::string_view key, std::string_view value);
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
  std::string_view Protocol() const { return proto_.empty() ? std::string_view("HTTP/1.1") : proto_; }
  void SetProtocol(std::string_view p);
  bool IsHTTP11() const { return !no_http11_; }
  std::string_view Host() const { return host_; }
  void SetHost(std::string_view h);
  std::string_view UserAgent() const { return user_agent_; }
  void SetUserAgent(std::string_view ua);
  // No default on requests.
  std::string_view ContentType() const { return content_type_; }
  void SetContentType(std::string_view ct);
  void SetNoDefaultContentType(bool v) { no_default_content_type_ = v; }
  // The ordinary header content-encoding, found in any spelling; the setter stores it as
  // "content-encoding" in place of any other spelling.
  std::string_view ContentEncoding() const;
  void SetContentEncoding(std::string_view ce);
  std::string_view Referer();
  void SetReferer(std::string_view r) { Set("Referer", r); }

  // 0 or more: a fixed length; -1 chunked; -2 none given.
  int64_t ContentLength() const { return content_length_; }
  // n >= 0 sets the length and removes Transfer-Encoding; a negative n makes the body chunked.
  void SetContentLength(int64_t n);
  bool ConnectionClose() const { return connection_close_; }
  void SetConnectionClose() { connection_close_ = true; }
  // Clears the flag and, when it was set, removes every "Connection" entry.
  void ResetConnectionClose();
  bool ConnectionUpgrade() { return HasToken(Peek("Connection"), "Upgrade"); }
  // The header lines of a parsed request as they arrived, up to the empty line.
  std::string_view RawHeaders() const { return raw_headers_; }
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

  // Trailer names from a comma-separated value; "contain forbidden trailer" when a piece was
  // forbidden (the others are added).
  Error AddTrailer(std::string_view names);
  Error SetTrailer(std::string_view names);
  void VisitAllTrailer(FunctionRef<void(std::string_view)> fn) const;

  // fn(name, value) for every header as written: Host, Content-Length, content-type,
  // User-Agent, Trailer, Cookie, the other headers, Connection.
  void VisitAll(HeaderVisitor fn);
  // The number of calls VisitAll makes.
  size_t Len();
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
  // The header block, built in scratch storage; valid until the next call that builds one.
  std::string_view Header();
  std::string String() { return std::string(Header()); }
  Error Write(bufio::Writer& w);
  Result<size_t> WriteTo(io::Writer& w);
  // The trailer block: one line per trailer name with its value, then CR LF.
  std::string_view TrailerHeader();
  Error WriteTrailer(bufio::Writer& w);

  // Reads one header block, consuming exactly its bytes; on failure the header is emptied.
  Error Read(bufio::Reader& r);
  // Reads the trailer lines after the last chunk into the ordinary headers.
  Error ReadTrailer(bufio::Reader& r);
  // Parses a complete block in memory; the number of bytes it takes.
  Result<size_t> Parse(std::string_view buf);
  Result<size_t> ParseTrailer(std::string_view buf);

  // Internal lists, for the message code.
  const KVList& headers() const { return h_; }

 private:
  static bool HasToken(std::string_view value, std::string_view token);
  bool SetSpecial(std::string_view key, std::string_view value, bool as_given);
  void CollectCookies();
  void NormalizeInto(std::string& dst, std::string_view key) const;
  Result<size_t> ParseFirstLine(std::string_view buf);
  Result<size_t> ParseHeaders(std::string_view buf);
  Error ReadRawHeaders(std::string_view buf);
  Error TryRead(bufio::Reader& r, size_t n);
  Error TryReadTrailer(bufio::Reader& r, size_t n, size_t h_len);

  bool disable_normalizing_ = false;
  bool no_http11_ = false;
  bool connection_close_ = false;
  bool no_default_content_type_ = false;
  bool cookies_collected_ = false;
  bool secure_error_log_message_ = false;
  int64_t content_length_ = 0;
  std::string content_length_bytes_;
  std::string method_;
  std::string request_uri_;
  std::string proto_;
  std::string host_;
  std::string content_type_;
  std::string user_agent_;
  KVList h_;
  KVList trailer_;
  ArgsKV buf_kv_;
  std::string block_;
  KVList cookies_;
  std::string raw_headers_;
};

}  // namespace qx::http
