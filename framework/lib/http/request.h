// Request: one HTTP request of the client library, its header, parsed URI and body.
//
// The URI is parsed on demand from the header's Host and request URI; the body is a buffer or
// a stream (message_body.h). Writing a request onto a connection and reading one from it are
// Write and Read (request_io.cpp); the binary codec and the
// authorization helpers are in codec.cpp.
//
// Byte views returned by accessors are the request's own storage, valid until its next
// change. One task uses a request at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/http/args.h"
#include "framework/lib/http/codec_locks.h"
#include "framework/lib/http/message_body.h"
#include "framework/lib/http/multipart.h"
#include "framework/lib/http/request_header.h"
#include "framework/lib/http/uri.h"
#include "platform/base/base64.h"
#include "platform/base/result.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/io/io.h"
#include "platform/runtime/time.h"

namespace qx::http {

// Credentials found by ParseBasicAuth.
struct BasicAuth {
  bool found = false;
  std::string user;
  std::string password;
};

// BodyWriter, AppendBodyString, SetBodyString, SetBodyStream, SetBodyStreamWriter, the
// connection and secure-error switches, BodyBuffer, SwapBody and BodyWriteTo come from
// detail::MessageBase and detail::MessageBody.
class Request : public detail::MessageBase<Request> {
 public:
  // When written, keep the header's Host instead of the URI's host. (Declared first: a switch
  // takes room in the tail padding of the message's base.)
  bool UseHostHeader = false;
  RequestHeader Header;

  Request() : MessageBase(false) {}
  ~Request();

  // --- URI, host and connection
  void SetHost(std::string_view host);
  void SetHostBytes(std::string_view host) { SetHost(host); }
  std::string_view Host();
  // Sets the header's request URI (a path or an absolute URL); the URI is parsed anew on
  // next use.
  void SetRequestURI(std::string_view uri);
  void SetRequestURIBytes(std::string_view uri) { SetRequestURI(uri); }
  // SetRequestURI, then the URI parsed at once from it (and the header's Host, which stands
  // in when it names no host) rather than on next use: the parse's error, the URI left as
  // far as it got. ParsedURI and PhantomURI give this parse from then on.
  Error SetRequestURIParsed(std::string_view uri);
  // The header's request URI (after storing the parsed URI's request-URI form into it).
  std::string_view RequestURI();
  // The request's own parsed URI (changes reach the request).
  URI& PhantomURI();
  // A copy of the parsed URI from the URI pool.
  std::unique_ptr<URI> CloneURI();
  // A copy of u becomes the parsed URI; null resets it.
  void SetURI(const URI* u);
  std::string_view GetSchema() const { return is_tls_ ? "https" : "http"; }
  bool IsTLS() const { return is_tls_; }
  // True when the parsed URI has a host.
  bool Validate();
  // The time limit of each attempt of the exchange (DoTimeout); 0 means none.
  runtime::Duration Timeout() const { return timeout_; }
  void SetTimeout(runtime::Duration d) { timeout_ = d; }

  // --- Body
  // The body: a stream is read whole into the buffer first (its error text on failure); a
  // body that is only a multipart form is marshalled.
  std::string_view Body();
  void AppendBody(std::string_view b);
  void SetBody(std::string_view b);
  // Deletes the content-encoding header, then SetBody.
  void SetRawBody(std::string_view b);
  void ResetBody();
  // Writes the body (a stream is copied and closed; a form-only body writes the form).
  Error BodyWriteTo(io::Writer& w);
  // The cached body length (a stream is read into the buffer); header bytes not counted.
  int64_t GetBodyLength();
  int64_t GetRequestLength() { return GetBodyLength(); }
  // The body decoded by its content encoding ("gzip", "deflate"); the decoder's error text
  // in place of the body when it does not decode.
  std::string_view GetRawBody();
  Result<std::string> BodyGunzip();
  Result<std::string> BodyInflate();
  Result<std::string> BodyUnbrotli();
  Result<std::string> BodyUncompressed();
  bool IsGzipped();
  bool AcceptGzippedResponse();
  // The form arguments of an application/x-www-form-urlencoded body, parsed once.
  Args& PostArgs();
  void RemoveMultipartFormFiles();
  // The multipart form of the body, parsed once (server side). A body stream is read as it
  // arrives, holding at most kStreamFormMemory bytes of files in memory (larger parts go to
  // temporary files); body bytes are parsed where they are.
  static constexpr int64_t kStreamFormMemory = 8192;
  Result<http::MultipartForm*> MultipartForm();

  // --- Whole message
  void Reset();
  void CopyTo(Request& dst);
  // The request as Write would put it on the wire (with Write's side effects).
  std::string String();

  // --- Kept requests
  // Marks the request as built by `owner` and unchanged from now on, so that it can be sent
  // again as it stands: while marked, WireBytes gives the header block it gave last under the
  // mark again instead of preparing the host and building the block, unless the
  // connection-close flag or the body length differs from that call's (the client sets the
  // flag for a connection that outlived its time), which builds the block as usual. Write
  // and String build theirs as ever: only the client's own path, after the settings it makes
  // before every write (the User-Agent of its name, the path switch of its URI), keeps one.
  // The caller sends a marked request through one client and changes nothing in it but
  // through Reset, SetRequestURI, SetHost, SetURI, SetBasicAuth or the body setters, which
  // drop the mark.
  void Keep(const void* owner) {
    Unkeep();
    kept_owner_ = owner;
  }
  // Whether the request is marked by owner.
  bool KeptBy(const void* owner) const { return owner != nullptr && kept_owner_ == owner; }

  // --- Wire (request_io.cpp)
  // Writes the request; the final flush is the caller's.
  Error Write(bufio::Writer& w);
  // For a request held in memory (no body stream, no multipart form to marshal): does what
  // Write does before it writes and sets head (the header block) and body (possibly empty)
  // to what Write would write, valid until the request's next change; then true. False,
  // with nothing done, for a request that only Write can write.
  Result<bool> WireBytes(std::string_view& head, std::string_view& body) {
    return InMemoryBytes(head, body, true);
  }
  Result<int64_t> WriteTo(io::Writer& w);
  Error Read(bufio::Reader& r) { return ReadLimitBody(r, 0); }
  Error ReadLimitBody(bufio::Reader& r, int64_t limit);
  // As ReadLimitBody, failing with kErrNonGETRequest for any method but GET.
  Error ReadLimitBodyGetOnly(bufio::Reader& r, int64_t limit);
  Error ReadBody(bufio::Reader& r, int64_t content_length, int64_t limit);
  bool MayContinue();
  Error ContinueReadBody(bufio::Reader& r, int64_t limit, bool pre_parse_multipart = true);
  Error ContinueReadBodyStream(bufio::Reader& r, int64_t limit, bool pre_parse_multipart = true);

  // --- Codec and authorization (codec.cpp)
  std::string Encode();
  // The encoding with `body` as body; drop_content_encoding leaves the content-encoding
  // header out.
  std::string OverrideBodyEncode(std::string_view body, bool drop_content_encoding);
  Error Decode(std::string_view b);
  // "Basic", "ApiKey" or "" (credentials are stored into the URI).
  std::string_view ParseAuthorization();
  BasicAuth ParseBasicAuth();
  void SetBasicAuth(std::string_view user, std::string_view password);

  // The body bytes without draining a multipart form (a stream is read into the buffer).
  std::string_view BodyBytes();
  // Internal: the URI parsed on demand.
  URI& ParsedURI();
  bool HasParsedURI() const { return parsed_uri_; }
  void SetIsTLS(bool v) { is_tls_ = v; }

 private:
  // uri, post arguments and TLS flag emptied, as a new request has them.
  void ResetParsed();
  // Parses the header's host and request URI into uri_ and keeps the memo of that parse.
  Error ParseFromHeader();
  // What Write does first: the header's host and request URI (and credentials) from the
  // parsed URI.
  Error PrepareHost();
  Error ReadHeaderAndBody(bufio::Reader& r, int64_t limit, bool get_only);
  bool OnlyMultipartForm() const;
  Error WriteBodyStream(bufio::Writer& w);
  Error ReadMultipartFormBody(bufio::Reader& r, int64_t size, int64_t max_in_memory);

  // The parts few requests use, made at their first use and kept from then on (a reset
  // empties them): a request without any keeps one pointer for them.
  struct Rare {
    Args post_args;
    std::unique_ptr<http::MultipartForm> form;
    std::string form_boundary;
    std::string kept_head;  // the header block of the last write under the mark
  };
  Rare& MakeRare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  // The multipart form, or null.
  http::MultipartForm* Form() const { return rare_ ? rare_->form.get() : nullptr; }
  // The text of the parsed post arguments when there are any, or nothing.
  std::string_view PostArgsBody() {
    if (!rare_ || !parsed_post_args_ || rare_->post_args.Len() == 0) return {};
    return rare_->post_args.QueryString();
  }

  // WireBytes, using and keeping the block of a marked request only when `kept`.
  Result<bool> InMemoryBytes(std::string_view& head, std::string_view& body, bool kept);
  // Drops the mark and the kept block.
  void Unkeep() {
    kept_owner_ = nullptr;
    head_kept_ = false;
  }
  const void* kept_owner_ = nullptr;  // the owner of the mark, or null

  URI uri_;
  std::unique_ptr<Rare> rare_;
  runtime::Duration timeout_{0};
  detail::CodecLocks codec_locks_;
  // The last parse into uri_ (the memo), which a reset leaves in place: a request built anew
  // for every exchange with the same URI finds uri_ holding the parse of the same inputs (the
  // host and request URI it was given, and the TLS switch) with its Version unchanged since,
  // and uses it instead of parsing again. A parse depends only on these inputs, so uri_
  // equals a new parse then.
  uint64_t memo_version_ = 0;  // uri_'s Version after the parse
  bool memo_is_tls_ = false;
  bool memo_ready_ = false;  // uri_ was parsed here
  bool parsed_uri_ = false;
  bool parsed_post_args_ = false;
  bool is_tls_ = false;
  // rare_->kept_head holds the block of a write under the mark, made with the close flag and
  // for the body length below.
  bool head_kept_ = false;
  bool kept_close_ = false;
  size_t kept_body_size_ = 0;
};

// The first non-empty value of the named headers, or empty.
std::string_view PeekAny(RequestHeader& h, std::initializer_list<std::string_view> names);
// The name that matched with its value, or two empty texts.
std::pair<std::string_view, std::string_view> PeekAnyKey(
    RequestHeader& h, std::initializer_list<std::string_view> names);
// "Basic " and the standard base64 of user, ":" and password.
std::string GetBasicAuthHeader(std::string_view user, std::string_view password);
// Standard base64 (RFC 4648) with padding.
using ::qx::EncodeBase64;

}  // namespace qx::http
