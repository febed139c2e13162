#include "framework/lib/http/header_util.h"

#include <array>
#include <cstring>

#include "framework/lib/http/conv.h"
#include "framework/lib/http/cookie.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/header_names.h"
#include "platform/bufio/reader.h"
#include "platform/format/format.h"

namespace qx::http {

const Error kErrNeedMore = NewError("need more data: cannot find trailing lf");
const Error kErrInvalidHeaderName = NewError("invalid header name");
const Error kErrSmallReadBuffer = NewError("small read buffer. Increase ReadBufferSize");
const Error kErrForbiddenTrailer = NewError("contain forbidden trailer");
const Error kErrNonNumericChars = NewError("non-numeric chars found");
const Error kErrConflictingContentLength = NewError("conflicting Content-Length values");

namespace detail {

void NormalizeHeaderKey(std::string& key) {
  bool upper = true;
  for (char& c : key) {
    c = upper ? ToUpper(c) : ToLower(c);
    upper = c == '-';
  }
}

namespace {

// The token characters of RFC 7230: letters, digits and !#$%&'*+-.^_`|~. Names are checked on
// every Set, so one table load per byte rather than a chain of tests.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
  return t;
}();

}  // namespace

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

void AssignWithoutNewlines(std::string& dst, std::string_view value) {
  dst.assign(value);
  // Values are set for every request: two vector scans find the rare line break faster than a
  // byte loop that writes through dst.
  if (value.empty() || (std::memchr(value.data(), '\r', value.size()) == nullptr &&
                        std::memchr(value.data(), '\n', value.size()) == nullptr)) {
    return;
  }
  for (char& c : dst) {
    if (c == '\r' || c == '\n') c = ' ';
  }
}

namespace {
std::string_view StripSpace(std::string_view s) {
  while (!s.empty() && IsOWS(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsOWS(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

bool HasHeaderValue(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t n = value.find(',');
    std::string_view piece = StripSpace(value.substr(0, n));
    if (EqualFoldToken(piece, token)) return true;
    if (n == std::string_view::npos) break;
    value.remove_prefix(n + 1);
  }
  return false;
}

void AddTransferCodings(std::string_view value, TransferCodings& seen) {
  for (;;) {
    size_t n = value.find(',');
    // Empty pieces are no elements of a list ("chunked, " ends with chunked).
    if (std::string_view piece = StripSpace(value.substr(0, n)); !piece.empty()) {
      if (piece != kValueIdentity) seen.coded = true;
      seen.chunked_last = EqualFoldToken(piece, kValueChunked);
    }
    if (n == std::string_view::npos) return;
    value.remove_prefix(n + 1);
  }
}

bool IsBadTrailer(std::string_view name) {
  if (name.empty()) return true;
  auto eq = [&](std::string_view s) { return EqualFoldToken(name, s); };
  switch (name[0] | 0x20) {
    case 'a':
      return eq("Authorization");
    case 'c':
      if (name.size() > 8 && EqualFoldToken(name.substr(0, 8), "content-")) {
        std::string_view rest = name.substr(8);
        return EqualFoldToken(rest, "Encoding") || EqualFoldToken(rest, "Length") ||
               EqualFoldToken(rest, "Type") || EqualFoldToken(rest, "Range");
      }
      return eq("Connection");
    case 'e':
      return eq("Expect");
    case 'h':
      return eq("Host");
    case 'k':
      return eq("keep-alive");
    case 'm':
      return eq("Max-Forwards");
    case 'p':
      if (name.size() > 6 && EqualFoldToken(name.substr(0, 6), "proxy-")) {
        std::string_view rest = name.substr(6);
        return EqualFoldToken(rest, "Connection") || EqualFoldToken(rest, "Authenticate") ||
               EqualFoldToken(rest, "Authorization");
      }
      return false;
    case 'r':
      return eq("Range");
    case 't':
      return eq("TE") || eq("Trailer") || eq("Transfer-Encoding");
    case 'w':
      return eq("WWW-Authenticate");
    default:
      return false;
  }
}

Error SetTrailerNames(KVList& trailer, std::string_view value, bool set, bool normalize) {
  if (set) trailer.Reset();
  Error err;
  for (;;) {
    size_t n = value.find(',');
    std::string_view piece = StripSpace(value.substr(0, n));
    // A name that is not a token would break the header block: forbidden as well.
    if (IsBadTrailer(piece) || !IsValidHeaderName(piece)) {
      err = kErrForbiddenTrailer;
    } else {
      ArgsKV& kv = trailer.Alloc();
      kv.key.assign(piece);
      if (normalize) NormalizeHeaderKey(kv.key);
      kv.no_value = true;
    }
    if (n == std::string_view::npos) break;
    value.remove_prefix(n + 1);
  }
  return err;
}

Result<int64_t> ParseContentLengthText(std::string_view value) {
  ParsedUint p = ParseUintBuf(value);
  if (p.err) return format::Errorf("cannot parse Content-Length: %w", p.err);
  if (p.used != value.size())
    return format::Errorf("cannot parse Content-Length: %w", kErrNonNumericChars);
  return p.value;
}

void AssignJoined(std::string& dst, std::string_view value) {
  dst.clear();
  bool after_break = false;
  for (char c : value) {
    if (c == '\r' || c == '\n') {
      if (c == '\n') after_break = true;
      continue;
    }
    if (after_break && c == '\t') {
      dst.push_back(' ');
      continue;
    }
    after_break = false;
    dst.push_back(c);
  }
}

bool HeaderScanner::NextAnyLine() {
  // One search for the line's end and one for the colon within the line, on offsets from the
  // start of what is left.
  const char* const p = b_.data();
  const size_t size = b_.size();
  if (size != 0 && p[0] == '\n') {
    b_.remove_prefix(1);
    consumed_ += 1;
    return false;
  }
  if (size >= 2 && p[0] == '\r' && p[1] == '\n') {
    b_.remove_prefix(2);
    consumed_ += 2;
    return false;
  }
  size_t colon;
  size_t nl;  // the LF of the name's line
  if (next_colon_ != std::string_view::npos) {
    colon = next_colon_;
    nl = next_newline_;
    next_colon_ = next_newline_ = std::string_view::npos;
  } else {
    const void* lf = size == 0 ? nullptr : std::memchr(p, '\n', size);
    if (lf == nullptr) {
      err_ = kErrNeedMore;
      return false;
    }
    nl = static_cast<size_t>(static_cast<const char*>(lf) - p);
    const void* c = nl == 0 ? nullptr : std::memchr(p, ':', nl);
    if (c == nullptr) {
      // A colon after the line's end means the name holds a line break; without any colon
      // the line may still be growing.
      const bool later = std::memchr(p + nl + 1, ':', size - nl - 1) != nullptr;
      err_ = later ? kErrInvalidHeaderName : kErrNeedMore;
      return false;
    }
    colon = static_cast<size_t>(static_cast<const char*>(c) - p);
  }
  key_ = std::string_view(p, colon);
  // p[nl] is the LF, which ends the white space.
  size_t v = colon + 1;
  while (IsOWS(p[v])) ++v;
  // Continuation lines: a line end followed by a blank or a tab.
  size_t end = nl;  // the LF of the value's last line
  bool folded = false;
  while (end + 1 < size && IsOWS(p[end + 1])) {
    const char* line = p + end + 1;
    const void* lf = std::memchr(line, '\n', size - end - 1);
    if (lf == nullptr) break;
    const size_t d = static_cast<size_t>(static_cast<const char*>(lf) - line);
    if (const void* c = std::memchr(line, ':', d); c != nullptr) {
      // A header line of its own whose name begins with the blank or tab.
      next_colon_ = static_cast<size_t>(static_cast<const char*>(c) - line);
      next_newline_ = d;
      break;
    }
    folded = true;
    end += 1 + d;
  }
  b_ = std::string_view(p + end + 1, size - end - 1);
  consumed_ += end + 1;
  size_t e = end;
  if (e > v && p[e - 1] == '\r') --e;
  while (e > v && IsOWS(p[e - 1])) --e;
  value_ = std::string_view(p + v, e - v);
  folded_ = folded;
  return true;
}

void HeaderScanner::CopyValue(std::string& dst) const {
  if (folded_) {
    AssignJoined(dst, value_);
    // Joining can leave white space at either end: in front when the first line has no value
    // ("Connection:\r\n close" is "close"), behind when the last pieces hold only blanks,
    // tabs and CRs. It is white space around the value like that of an unfolded line.
    while (!dst.empty() && IsOWS(dst.back())) dst.pop_back();
    size_t lead = 0;
    while (lead < dst.size() && IsOWS(dst[lead])) ++lead;
    dst.erase(0, lead);
  } else {
    dst.assign(value_);
  }
}

std::string BufferSnippet(std::string_view b) {
  if (b.size() <= 400) return format::Sprintf("%q", b);
  return format::Sprintf("%q...%q", b.substr(0, 200), b.substr(b.size() - 200));
}

Error HeaderErrorMsg(std::string_view kind, const Error& err, std::string_view buf, bool secure) {
  if (secure) {
    return format::Errorf("error when reading %s headers: %w. Buffer size=%d", kind, err,
                          buf.size());
  }
  return format::Errorf("error when reading %s headers: %w. Buffer size=%d, contents: %s", kind,
                        err, buf.size(), BufferSnippet(buf));
}

bool IsOnlyCRLF(std::string_view b) {
  for (char c : b) {
    if (c != '\r' && c != '\n') return false;
  }
  return true;
}

Error HeaderError(std::string_view kind, const Error& peek_err, const Error& parse_err,
                  std::string_view buf, bool secure) {
  if (parse_err != kErrNeedMore) return HeaderErrorMsg(kind, parse_err, buf, secure);
  if (!peek_err) return parse_err;
  if (IsOnlyCRLF(buf)) return io::kEOF;
  if (peek_err == bufio::kErrBufferFull) {
    return NewSmallBufferError(HeaderErrorMsg(kind, kErrSmallReadBuffer, buf, secure));
  }
  return HeaderErrorMsg(kind, peek_err, buf, secure);
}

}  // namespace detail
}  // namespace qx::http
