// Reading header blocks and trailers from a buffered reader: the peek-and-reparse loop and the
// parsers of the first line, the header lines and the trailer lines.

#include <cstring>
#include <type_traits>

#include "framework/lib/http/cookie.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/header_base.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/request_header.h"
#include "framework/lib/http/response_header.h"
#include "platform/format/format.h"

namespace qx::http {

namespace {

const Error kErrNoStatusWhitespace =
    NewError("cannot find whitespace in the first line of response");
const Error kErrStatusCodeEnd = NewError("unexpected char at the end of status code");
const Error kErrNoRequestMethod = NewError("cannot find http request method");
const Error kErrEmptyRequestURI = NewError("requestURI cannot be empty");
const Error kErrReadingResponseHeaders = NewError("error when reading response headers");
const Error kErrReadingResponseTrailer = NewError("error when reading response trailer");
const Error kErrReadingRequestTrailer = NewError("error when reading request trailer");

// Which block a shared reading step works on: it names the kind in error texts, and only
// responses keep trailer lines with an empty name.
template <class H>
constexpr bool kIsResponse = std::is_same_v<H, ResponseHeader>;

// The error of an attempt that found no byte buffered after a peek that failed with perr:
// kErrTimeout, io::kEOF (also for a first attempt, n == 1), the small-buffer error (secure_err
// when secure) or the read error, named "error when reading <what>".
Error NothingBuffered(const Error& perr, size_t n, std::string_view what, const Error& secure_err,
                      bool secure) {
  if (IsTimeout(perr)) return kErrTimeout;
  if (n == 1 || perr == io::kEOF) return io::kEOF;
  if (perr == bufio::kErrBufferFull) {
    if (secure) return NewSmallBufferError(secure_err);
    return NewSmallBufferError(
        format::Errorf("error when reading %s: %w", what, kErrSmallReadBuffer));
  }
  return format::Errorf("error when reading %s: %w", what, perr);
}

// All bytes the reader holds, without consuming them.
std::string_view MustPeekBuffered(bufio::Reader& r) {
  Result<std::string_view> b = r.Peek(r.Buffered());
  if (!b) throw Panic("BUG: bufio.Reader.Peek() returned unexpected error", b.error());
  return *b;
}

void MustDiscard(bufio::Reader& r, size_t n) {
  Result<size_t> d = r.Discard(n);
  if (!d || *d != n) throw Panic("BUG: bufio.Reader.Discard() returned unexpected result");
}

// Peeks at least n bytes of r; all the bytes it holds, and in *perr the error of the peek.
std::string_view PeekAttempt(bufio::Reader& r, size_t n, Error* perr) {
  Result<std::string_view> peek = r.Peek(n);
  *perr = peek ? Error() : peek.error();
  return MustPeekBuffered(r);
}

// The start of an HTTP/1.1 status line.
constexpr std::string_view kStatusLinePrefix11 = "HTTP/1.1 ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool HasBlankOrTab(std::string_view s) { return s.find_first_of(" \t") != std::string_view::npos; }

// The length of a last-chunk line ("0", optional extensions, line end) at the start of buf, 0
// when buf does not start with one, or kErrNeedMore when its end has not arrived.
Result<size_t> LastChunkLine(std::string_view buf) {
  if (buf.empty() || buf[0] != '0') return size_t{0};
  size_t i = buf.find_first_not_of('0');
  if (i == std::string_view::npos) return kErrNeedMore;
  if (buf[i] != ';' && buf[i] != ' ' && buf[i] != '\t' && buf[i] != '\r' && buf[i] != '\n') {
    return size_t{0};  // a trailer name that begins with "0"
  }
  size_t nl = buf.find('\n', i);
  if (nl == std::string_view::npos) return kErrNeedMore;
  return nl + 1;
}

// The trailer lines of buf appended to h; the number of bytes of the block.
Result<size_t> ParseTrailerLines(std::string_view buf, KVList& h, bool normalize,
                                 bool keep_empty_name, ArgsKV& scratch) {
  QX_ASSIGN_OR_RETURN(size_t skip, LastChunkLine(buf));
  detail::HeaderScanner s(buf.substr(skip));
  Error pending;
  while (s.Next()) {
    std::string_view key = s.key();
    if (!key.empty() && HasBlankOrTab(key)) {
      pending = format::Errorf("invalid trailer key %q", key);
      continue;
    }
    if (!key.empty() && detail::IsBadTrailer(key)) {
      pending = format::Errorf("forbidden trailer key %q", key);
      continue;
    }
    if (key.empty() && !keep_empty_name) continue;
    scratch.key.assign(key);
    if (normalize) detail::NormalizeHeaderKey(scratch.key);
    s.CopyValue(scratch.value);
    h.Append(scratch.key, scratch.value);
  }
  if (s.err()) return s.err();
  if (pending) return pending;
  return skip + s.consumed();
}

// The first line: skips empty lines; the line (a CR before the LF dropped) and the number of
// bytes through its LF, or kErrNeedMore when a line has no LF.
Error FirstLine(std::string_view b, std::string_view* line, size_t* consumed) {
  // Offsets from the start of b, one search per line: the first line of every answer.
  size_t at = 0;
  for (;;) {
    const void* lf = at == b.size() ? nullptr : std::memchr(b.data() + at, '\n', b.size() - at);
    if (lf == nullptr) return kErrNeedMore;
    const size_t nl = static_cast<size_t>(static_cast<const char*>(lf) - b.data());
    size_t end = nl;
    if (end > at && b[end - 1] == '\r') --end;
    if (end > at) {
      *line = b.substr(at, end - at);
      *consumed = nl + 1;
      return Error();
    }
    at = nl + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Both

namespace detail {

template <class H>
bool HeaderBase<H>::ParseSharedLine(std::string_view k, std::string_view v, bool transfer_coded,
                                    Error& pending) {
  if (EqualFoldToken(k, kHeaderContentType)) {
    content_type_.assign(v);
    return true;
  }
  if (EqualFoldToken(k, kHeaderContentLength)) {
    // A transfer coding decides the framing; the length is ignored then.
    if (content_length_ == -1 || transfer_coded) return true;
    Result<int64_t> n = ParseContentLength(v);
    if (!n) {
      content_length_ = -2;
      if (!pending) pending = n.error();
    } else if (content_length_ >= 0 && *n != content_length_) {
      if (!pending) pending = kErrConflictingContentLength;
    } else {
      content_length_ = *n;
      content_length_bytes_.assign(v);
    }
    return true;
  }
  if (EqualFoldToken(k, kHeaderConnection)) {
    if (EqualFoldToken(v, kValueClose)) {
      connection_close_ = true;
    } else {
      connection_close_ = false;
      AppendParsedAs(kHeaderConnection, k, v);
    }
    return true;
  }
  return false;
}

template <class H>
void HeaderBase<H>::ParseTrailerLine(std::string_view v, Error& pending) {
  Error err = SetTrailerNames(MakeRare().trailer, v, true, !disable_normalizing_);
  if (err && !pending) pending = err;
}

template <class H>
void HeaderBase<H>::ApplyKeepAliveRule() {
  if (no_http11_ && !connection_close_) {
    std::optional<std::string_view> c = h_.Peek(kHeaderConnection);
    connection_close_ = !HasHeaderValue(c.value_or(std::string_view()), kValueKeepAlive);
  }
}

template <class H>
Result<size_t> HeaderBase<H>::ParseTrailer(std::string_view buf) {
  return ParseTrailerLines(buf, h_, !disable_normalizing_, kIsResponse<H>, buf_kv_);
}

template <class H>
Error HeaderBase<H>::TryRead(bufio::Reader& r, size_t n, bool trailer, size_t h_len) {
  if (trailer) {
    h_.Truncate(h_len);
  } else {
    Self().ResetSkipNormalize();
  }
  Error perr;
  std::string_view b = PeekAttempt(r, n, &perr);
  if (b.empty()) {
    if (!trailer) return Self().NothingToParse(r, n, perr);
    return NothingBuffered(perr, n, kIsResponse<H> ? "response trailer" : "request trailer",
                           kIsResponse<H> ? kErrReadingResponseTrailer : kErrReadingRequestTrailer,
                           secure_error_log_message_);
  }
  Result<size_t> len = trailer ? ParseTrailer(b) : Self().Parse(b);
  if (!len) {
    if (trailer && perr == io::kEOF) return io::kEOF;
    return HeaderError(kIsResponse<H> ? "response" : "request", perr, len.error(), b,
                       secure_error_log_message_);
  }
  MustDiscard(r, *len);
  return Error();
}

template <class H>
Error HeaderBase<H>::ReadBlock(bufio::Reader& r, bool trailer) {
  const size_t h_len = h_.size();
  for (size_t n = 1;; n = r.Buffered() + 1) {
    Error err = TryRead(r, n, trailer, h_len);
    if (err != kErrNeedMore) {
      if (err && !trailer) Self().ResetSkipNormalize();
      return err;
    }
  }
}

template <class H>
Error HeaderBase<H>::Read(bufio::Reader& r) {
  return ReadBlock(r, false);
}

template <class H>
Error HeaderBase<H>::ReadTrailer(bufio::Reader& r) {
  return ReadBlock(r, true);
}

// The members used from other files; the rest are instantiated by their use here.
template Result<size_t> HeaderBase<RequestHeader>::ParseTrailer(std::string_view);
template Error HeaderBase<RequestHeader>::Read(bufio::Reader&);
template Error HeaderBase<RequestHeader>::ReadTrailer(bufio::Reader&);
template Result<size_t> HeaderBase<ResponseHeader>::ParseTrailer(std::string_view);
template Error HeaderBase<ResponseHeader>::Read(bufio::Reader&);
template Error HeaderBase<ResponseHeader>::ReadTrailer(bufio::Reader&);

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Response

Result<size_t> ResponseHeader::ParseFirstLine(std::string_view buf) {
  std::string_view b;
  size_t consumed = 0;
  QX_RETURN_IF_ERROR(FirstLine(buf, &b, &consumed));
  // Nearly every answer opens with "HTTP/1.1 ", three digits and a blank or the line's end:
  // that is read at once, to what the general steps below make of it.
  if (b.size() >= 12 &&
      std::memcmp(b.data(), kStatusLinePrefix11.data(), kStatusLinePrefix11.size()) == 0 &&
      IsDigit(b[9]) && IsDigit(b[10]) && IsDigit(b[11]) && (b.size() == 12 || b[12] == ' ')) {
    no_http11_ = false;
    status_code_ = (b[9] - '0') * 100 + (b[10] - '0') * 10 + (b[11] - '0');
    if (b.size() > 13) status_message_.assign(b.substr(13));
    return consumed;
  }
  const bool secure = secure_error_log_message_;
  size_t n = b.find(' ');
  if (n == std::string_view::npos) {
    if (secure) return kErrNoStatusWhitespace;
    return format::Errorf("cannot find whitespace in the first line of response %q", buf);
  }
  no_http11_ = b.substr(0, n) != kHTTP11;
  b.remove_prefix(n + 1);
  ParsedUint p = ParseUintBuf(b);
  if (p.err) {
    if (secure) return format::Errorf("cannot parse response status code: %w", p.err);
    return format::Errorf("cannot parse response status code: %w. Response %q", p.err, buf);
  }
  status_code_ = p.value;
  if (b.size() > p.used && b[p.used] != ' ') {
    if (secure) return kErrStatusCodeEnd;
    return format::Errorf("unexpected char at the end of status code. Response %q", buf);
  }
  if (b.size() > p.used + 1) status_message_.assign(b.substr(p.used + 1));
  return consumed;
}

Result<size_t> ResponseHeader::ParseHeaders(std::string_view buf) {
  content_length_ = -2;
  // The codings of every Transfer-Encoding line, in order, read as one list: once a coding
  // other than identity came, the framing is chunked when chunked is the last of them, else
  // the body runs until the connection closes.
  detail::TransferCodings codings;
  Error pending;
  detail::HeaderScanner s(buf);
  while (s.Next()) {
    // Names are told apart without regard to case, so the raw name from the buffer serves; it
    // is copied and normalised only when it is stored as an ordinary header. A value is
    // joined into scratch storage only when folded.
    const std::string_view k = s.key();
    if (k.empty()) continue;
    std::string_view v = s.value();
    if (s.folded()) {
      s.CopyValue(buf_kv_.value);
      v = buf_kv_.value;
    }
    switch (k[0] | 0x20) {
      case 'd':
        // Nearly every answer has one: its name needs no normalising pass.
        if (EqualFoldToken(k, kHeaderDate)) {
          AppendParsedAs(kHeaderDate, k, v);
          continue;
        }
        break;
      case 'c':
        if (ParseSharedLine(k, v, codings.coded, pending)) continue;
        if (EqualFoldToken(k, kHeaderContentEncoding)) {
          content_encoding_.assign(v);
          continue;
        }
        break;
      case 's':
        if (EqualFoldToken(k, kHeaderServer)) {
          server_.assign(v);
          continue;
        }
        if (EqualFoldToken(k, kHeaderSetCookie)) {
          ArgsKV& kv = MakeRare().cookies.Alloc();
          GetCookieKey(kv.key, v);
          kv.value.assign(v);
          continue;
        }
        break;
      case 't':
        if (EqualFoldToken(k, kHeaderTransferEncoding)) {
          detail::AddTransferCodings(v, codings);
          // Stored where the line came, as "chunked" whatever the codings said.
          if (codings.coded && codings.chunked_last) {
            h_.Set(kHeaderTransferEncoding, kValueChunked);
          }
          continue;
        }
        if (EqualFoldToken(k, kHeaderTrailer)) {
          ParseTrailerLine(v, pending);
          continue;
        }
        break;
      default:
        break;
    }
    AppendParsed(k, v);
  }
  if (s.err()) {
    connection_close_ = true;
    return s.err();
  }
  if (pending) return pending;
  if (codings.coded) {
    content_length_ = codings.chunked_last ? -1 : -2;
    // A later line put a coding after chunked.
    if (!codings.chunked_last) h_.DelAll(kHeaderTransferEncoding);
  }
  if (content_length_ < 0) content_length_bytes_.clear();
  if (content_length_ == -2 && !ConnectionUpgrade() && !MustSkipContentLength()) {
    h_.Set(kHeaderTransferEncoding, kValueIdentity);
    connection_close_ = true;
  }
  ApplyKeepAliveRule();
  return s.consumed();
}

Result<size_t> ResponseHeader::Parse(std::string_view buf) {
  QX_ASSIGN_OR_RETURN(size_t m, ParseFirstLine(buf));
  QX_ASSIGN_OR_RETURN(size_t n, ParseHeaders(buf.substr(m)));
  return m + n;
}

Error ResponseHeader::NothingToParse(bufio::Reader& /*r*/, size_t n, const Error& perr) const {
  return NothingBuffered(perr, n, "response headers", kErrReadingResponseHeaders,
                         secure_error_log_message_);
}

// ---------------------------------------------------------------------------------------------
// Request

Result<size_t> RequestHeader::ParseFirstLine(std::string_view buf) {
  std::string_view b;
  size_t consumed = 0;
  QX_RETURN_IF_ERROR(FirstLine(buf, &b, &consumed));
  const bool secure = secure_error_log_message_;
  size_t n = b.find(' ');
  if (n == std::string_view::npos || n == 0) {
    if (secure) return kErrNoRequestMethod;
    return format::Errorf("cannot find http request method in %q", buf);
  }
  method_.assign(b.substr(0, n));
  b.remove_prefix(n + 1);
  n = b.rfind(' ');
  if (n == std::string_view::npos) {
    request_uri_.assign(b);
    proto_.assign(kHTTP10);
    no_http11_ = true;
  } else if (n == 0) {
    if (secure) return kErrEmptyRequestURI;
    return format::Errorf("requestURI cannot be empty in %q", buf);
  } else {
    request_uri_.assign(b.substr(0, n));
    proto_.assign(b.substr(n + 1));
    no_http11_ = proto_ != kHTTP11;
  }
  return consumed;
}

Error RequestHeader::ReadRawHeaders(std::string_view buf) {
  if (rare_) rare_->raw_headers.clear();
  size_t pos = 0;
  for (;;) {
    size_t nl = buf.find('\n', pos);
    if (nl == std::string_view::npos) return kErrNeedMore;
    std::string_view line = buf.substr(pos, nl - pos);
    if (line.empty() || line == "\r") {
      if (pos > 0) MakeRare().raw_headers.assign(buf.substr(0, nl + 1));
      return Error();
    }
    pos = nl + 1;
  }
}

Result<size_t> RequestHeader::ParseHeaders(std::string_view buf) {
  content_length_ = -2;
  Error pending;
  detail::HeaderScanner s(buf);
  while (s.Next()) {
    std::string_view key = s.key();
    if (!key.empty() && HasBlankOrTab(key)) {
      pending = format::Errorf("invalid header key %q", key);
      continue;
    }
    NormalizeInto(buf_kv_.key, key);
    s.CopyValue(buf_kv_.value);
    const std::string& k = buf_kv_.key;
    const std::string& v = buf_kv_.value;
    if (!k.empty()) {
      switch (k[0] | 0x20) {
        case 'c':
          if (ParseSharedLine(k, v, false, pending)) continue;
          break;
        case 'h':
          if (EqualFoldToken(k, kHeaderHost)) {
            host_.assign(v);
            continue;
          }
          break;
        case 'u':
          if (EqualFoldToken(k, kHeaderUserAgent)) {
            user_agent_.assign(v);
            continue;
          }
          break;
        case 't':
          if (EqualFoldToken(k, kHeaderTransferEncoding)) {
            if (v != kValueIdentity) {
              content_length_ = -1;
              h_.Set(kHeaderTransferEncoding, kValueChunked);
            }
            continue;
          }
          if (EqualFoldToken(k, kHeaderTrailer)) {
            ParseTrailerLine(v, pending);
            continue;
          }
          break;
        default:
          break;
      }
    }
    h_.Append(k, v);
  }
  if (pending || s.err()) {
    connection_close_ = true;
    return pending ? pending : s.err();
  }
  if (content_length_ < 0) content_length_bytes_.clear();
  ApplyKeepAliveRule();
  return s.consumed();
}

Result<size_t> RequestHeader::Parse(std::string_view buf) {
  QX_ASSIGN_OR_RETURN(size_t m, ParseFirstLine(buf));
  QX_RETURN_IF_ERROR(ReadRawHeaders(buf.substr(m)));
  QX_ASSIGN_OR_RETURN(size_t n, ParseHeaders(buf.substr(m)));
  return m + n;
}

Error RequestHeader::NothingToParse(bufio::Reader& r, size_t n, const Error& perr) const {
  if (perr == io::kEOF) return perr;
  if (perr == bufio::kErrBufferFull) {
    return NewSmallBufferError(
        format::Errorf("error when reading request headers: %w (n=%d, r.Buffered()=%d)",
                       kErrSmallReadBuffer, n, r.Buffered()));
  }
  if (n == 1) return NewNothingReadError(perr);
  return format::Errorf("error when reading request headers: %w", perr);
}

}  // namespace qx::http
