// HeaderBase: the part of a header block that requests and responses have in common.
//
// The switches (normalising, secure error texts, default content type), the protocol and
// connection flags, the body length, the content type, the ordinary headers, the trailer
// names, the cookie list and the scratch storage, and every operation that needs only those or
// a handful of calls into the concrete header H (SetSpecial, Peek, VisitAll, AppendBytes,
// Parse, NothingToParse, ResetSkipNormalize). H is RequestHeader or ResponseHeader; the members are
// compiled for those two in header_base.cpp and header_read.cpp, so this header holds declarations
// only and every call into H is direct.
//
// The contracts below hold for both headers; what differs is said in request_header.h and
// response_header.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/http/args.h"
#include "framework/lib/http/function_ref.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/kept_text.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"

namespace qx::http::detail {

template <class H>
class HeaderBase {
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
  // As Set, with a name the caller normalised already (as Set would: NormalizedKey while
  // normalising is on, the name as written while it is off).
  bool SetCanonical(std::string_view key, std::string_view value);
  // The name as Set stores it while normalising is on (x-request-ID -> X-Request-Id), for
  // callers that set the same name many times.
  static std::string NormalizedKey(std::string_view key) {
    std::string k(key);
    NormalizeHeaderKey(k);
    return k;
  }
  // Adds a header: special headers as Set, others appended even when present.
  bool Add(std::string_view key, std::string_view value);

  bool IsHTTP11() const { return !no_http11_; }
  void SetNoDefaultContentType(bool v) { no_default_content_type_ = v; }
  // 0 or more: a fixed length; -1 chunked; -2 none given (or, read from a response, a body
  // that runs until the connection closes).
  int64_t ContentLength() const { return content_length_; }
  bool ConnectionClose() const { return connection_close_; }
  void SetConnectionClose() { connection_close_ = true; }
  // Clears the flag and, when it was set, removes every "Connection" entry.
  void ResetConnectionClose();

  // Trailer names from a comma-separated value; "contain forbidden trailer" when a piece was
  // forbidden (the others are added).
  Error AddTrailer(std::string_view names);
  Error SetTrailer(std::string_view names);
  void VisitAllTrailer(FunctionRef<void(std::string_view)> fn) const;

  // The number of calls VisitAll makes.
  size_t Len();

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
  // Parses the trailer lines of a complete block in memory; the number of bytes it takes.
  Result<size_t> ParseTrailer(std::string_view buf);

  // Internal lists, for the message code.
  const KVList& headers() const { return h_; }

 protected:
  HeaderBase() = default;

  // Appends a parsed line to the ordinary headers, its name normalised in place unless
  // normalising is off.
  void AppendParsed(std::string_view key, std::string_view value) {
    ArgsKV& kv = h_.Append(key, value);
    if (!disable_normalizing_) NormalizeHeaderKey(kv.key);
  }
  // As AppendParsed for a key that EqualFoldToken matched to name, a known name made of
  // letters and "-" and written as normalising writes it: the stored name is name then.
  void AppendParsedAs(std::string_view name, std::string_view key, std::string_view value) {
    h_.Append(disable_normalizing_ ? key : name, value);
  }

  // key into dst, normalised unless normalising is off.
  void NormalizeInto(std::string& dst, std::string_view key) const {
    dst.assign(key);
    if (!disable_normalizing_) NormalizeHeaderKey(dst);
  }

  // Content-Type, Content-Length, Connection, Transfer-Encoding (its framing follows the
  // length) and Trailer set from a checked, non-empty name and a cleaned value; false for
  // other names.
  bool SetSharedField(std::string_view key, std::string_view value);
  // The value of Connection, Content-Length or Trailer (normalised name k) into *out; false
  // for other names.
  bool PeekSharedField(std::string_view k, std::string_view* out);
  // Empties the field of Content-Type, Connection, Content-Length or Trailer.
  void DelSharedField(std::string_view k);
  // Stores n as the length; a fixed length (n >= 0) also drops Transfer-Encoding. False for a
  // negative n, whose framing the caller sets.
  bool StoreContentLength(int64_t n);

  // A parsed Content-Type, Content-Length or Connection line (k normalised, v joined) into
  // its field; false for other names. A length after chunked framing, or after a transfer
  // coding when transfer_coded, is passed over; the first error is kept in pending.
  bool ParseSharedLine(std::string_view k, std::string_view v, bool transfer_coded, Error& pending);
  // The names of a parsed Trailer line; the first error is kept in pending.
  void ParseTrailerLine(std::string_view v, Error& pending);
  // After a block of HTTP/1.0 (or older) without "Connection: close": closes unless the
  // Connection header asks for keep-alive.
  void ApplyKeepAliveRule();

  // Visits the Trailer line (when there are trailer names).
  void VisitTrailerLine(HeaderVisitor fn);
  // Visits the ordinary headers, then "Connection: close" when set.
  void VisitOrdinaryAndClose(HeaderVisitor fn) const;
  // Appends the ordinary headers (those named as trailers, and Date when skip_date, left for
  // elsewhere), then the Trailer line.
  void AppendOrdinaryAndTrailer(std::string& dst, bool skip_date) const;
  // Appends "Connection: close" when set, then the empty line that ends the block.
  void AppendCloseAndEnd(std::string& dst) const;

  // Empties every shared field but the normalising and default switches.
  void ResetShared();
  // Copies the shared fields but the secure-error and no-default-content-type switches.
  void CopySharedTo(HeaderBase& dst) const;

  // The peek-and-reparse loop of Read (trailer false) and ReadTrailer: each attempt peeks one
  // byte more than the last one found buffered, until the block parses.
  Error ReadBlock(bufio::Reader& r, bool trailer);
  // One attempt: peeks at least n bytes and parses all that is buffered, consuming the block;
  // kErrNeedMore when it is not complete yet. It starts from an emptied header, or for a
  // trailer from the first h_len ordinary headers. H::NothingToParse(r, n, peek_error) gives
  // the error of a header block when nothing is buffered.
  Error TryRead(bufio::Reader& r, size_t n, bool trailer, size_t h_len);

  // The parts few headers have, made at their first change and kept from then on (a reset
  // empties them): the trailer names, the cookies and, of a request read from the wire, its
  // raw header lines. A header without any keeps one pointer for them.
  struct Rare {
    KVList trailer;
    KVList cookies;
    std::string raw_headers;
  };
  Rare& MakeRare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  // The lists as they read, empty while they were never made.
  const KVList& trailer_list() const { return rare_ ? rare_->trailer : kNoKVs; }
  const KVList& cookie_list() const { return rare_ ? rare_->cookies : kNoKVs; }

  int64_t content_length_ = 0;
  KeptText content_length_bytes_;
  std::string content_type_;
  KVList h_;
  ArgsKV buf_kv_;
  std::string block_;
  std::unique_ptr<Rare> rare_;
  // The switches last: the derived header's first member takes the padding after them.
  bool disable_normalizing_ = false;
  bool no_http11_ = false;
  bool connection_close_ = false;
  bool no_default_content_type_ = false;
  bool secure_error_log_message_ = false;

 private:
  H& Self() { return static_cast<H&>(*this); }
};

}  // namespace qx::http::detail
