// Helpers shared by the request and response headers: name normalising and checking, value
// cleaning, token tests, the header-line scanner and the error shaping of header reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/lib/http/args.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::http {

// "need more data: cannot find trailing lf": the block is incomplete; drives the read loop.
extern const Error kErrNeedMore;
// "invalid header name": a line break before the colon of a header line.
extern const Error kErrInvalidHeaderName;
// "small read buffer. Increase ReadBufferSize"
extern const Error kErrSmallReadBuffer;
// "contain forbidden trailer"
extern const Error kErrForbiddenTrailer;
// "non-numeric chars found"
extern const Error kErrNonNumericChars;
// "conflicting Content-Length values": two Content-Length lines with different numbers.
extern const Error kErrConflictingContentLength;

namespace detail {
// Whether the sizeof(W) bytes at i of a and b differ once bit 0x20 is set in each byte.
template <class W>
bool DifferFolded(std::string_view a, std::string_view b, size_t i) {
  constexpr W kFold = static_cast<W>(0x2020202020202020ULL);
  W x = 0;
  W y = 0;
  std::memcpy(&x, a.data() + i, sizeof(W));
  std::memcpy(&y, b.data() + i, sizeof(W));
  return (x | kFold) != (y | kFold);
}
}  // namespace detail

// Compares a header name or value with a known word, ignoring the case of ASCII letters: true
// when a and b have the same length and equal bytes once bit 0x20 is set in both. Exact only
// when `b` is made of letters, digits and "-" and `a` holds no control bytes (as a header
// name or value read from a message holds none); outside that, bytes 0x20 apart match too.
constexpr bool EqualFoldToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  if (!std::is_constant_evaluated() && n >= 4) {
    // Names are told apart on every parsed line: eight (or four) bytes at a time, bit 0x20
    // set in each, the last block ending at the end and overlapping the one before, so no
    // byte is left for a loop of its own.
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) {
        if (detail::DifferFolded<uint64_t>(a, b, i)) return false;
      }
      return !detail::DifferFolded<uint64_t>(a, b, n - 8);
    }
    return !detail::DifferFolded<uint32_t>(a, b, 0) && !detail::DifferFolded<uint32_t>(a, b, n - 4);
  }
  for (size_t i = 0; i < n; ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

namespace detail {

// First byte upper case, a byte after "-" upper case, every other letter lower case.
void NormalizeHeaderKey(std::string& key);
// A name made only of token characters (RFC 7230), not empty.
bool IsValidHeaderName(std::string_view name);
// Copies value into dst with every CR and LF replaced by a blank.
void AssignWithoutNewlines(std::string& dst, std::string_view value);
// Whether a comma-separated value holds token (blanks and tabs around pieces ignored, letters
// compared without regard to case).
bool HasHeaderValue(std::string_view value, std::string_view token);
// The transfer codings of a header block so far, read as one list over all its
// Transfer-Encoding lines: whether one other than "identity" came, and whether the last is
// "chunked".
struct TransferCodings {
  bool coded = false;
  bool chunked_last = false;
};
// Adds the codings of one Transfer-Encoding value (comma-separated, blanks and tabs around
// pieces ignored, empty pieces skipped) to seen.
void AddTransferCodings(std::string_view value, TransferCodings& seen);
// Forbidden trailer names (and the empty name).
bool IsBadTrailer(std::string_view name);
// Replaces (set = true) or extends the trailer-name list from a comma-separated value;
// kErrForbiddenTrailer when a piece was forbidden (the allowed ones are added).
Error SetTrailerNames(KVList& trailer, std::string_view value, bool set, bool normalize);
// The whole value as a decimal Content-Length, or "cannot parse Content-Length: %w".
inline Result<int64_t> ParseContentLength(std::string_view value);
// Joins a folded value: CR and LF removed, tabs right after a removed line break become
// blanks.
void AssignJoined(std::string& dst, std::string_view value);

// Appends one "key: value" line with its CR LF; key and value must not point into dst.
inline void AppendHeaderLine(std::string& dst, std::string_view key, std::string_view value) {
  // Every line of every request block comes here: the string grows once for the line and the
  // pieces are copied in, in place of four appends that each check the room left.
  const size_t at = dst.size();
  dst.resize(at + key.size() + value.size() + 4);
  char* p = dst.data() + at;
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  p += key.size();
  p[0] = ':';
  p[1] = ' ';
  p += 2;
  if (!value.empty()) std::memcpy(p, value.data(), value.size());
  p += value.size();
  p[0] = '\r';
  p[1] = '\n';
}

// HTTP's optional white space: blanks and tabs.
constexpr bool IsOWS(char c) { return c == ' ' || c == '\t'; }

// Yields one header line at a time from a block held in memory.
class HeaderScanner {
 public:
  explicit HeaderScanner(std::string_view b) : b_(b) {}
  // The next line; false at the end of the block (the empty line consumed) or on an error.
  [[gnu::always_inline]] inline bool Next();
  std::string_view key() const { return key_; }
  // The raw value: leading and trailing blanks and tabs (HTTP's optional white space) and the
  // CR removed; may span folded lines.
  std::string_view value() const { return value_; }
  bool folded() const { return folded_; }
  // Stores the value into dst, joined when folded (without the white space joining leaves at
  // either end).
  void CopyValue(std::string& dst) const;
  const Error& err() const { return err_; }
  // Bytes consumed so far, the empty line included.
  size_t consumed() const { return consumed_; }

 private:
  // Next for every case: the end of the block, a line after one that began with white space,
  // continuation lines, a block cut short and the errors.
  bool NextAnyLine();

  std::string_view b_;
  std::string_view key_;
  std::string_view value_;
  bool folded_ = false;
  Error err_;
  size_t consumed_ = 0;
  size_t next_colon_ = std::string_view::npos;
  size_t next_newline_ = std::string_view::npos;
};

inline bool HeaderScanner::Next() {
  // Nearly every line is "name: value" on one line with the next line's first byte after it:
  // that case is read here, in the caller's loop, with the same steps as NextAnyLine.
  const char* const p = b_.data();
  const size_t size = b_.size();
  if (next_colon_ == std::string_view::npos && size != 0 && p[0] != '\r' && p[0] != '\n') {
    const void* lf = std::memchr(p, '\n', size);
    if (lf != nullptr) {
      const size_t nl = static_cast<size_t>(static_cast<const char*>(lf) - p);
      const void* c = std::memchr(p, ':', nl);
      if (c != nullptr && (nl + 1 == size || !IsOWS(p[nl + 1]))) {
        const size_t colon = static_cast<size_t>(static_cast<const char*>(c) - p);
        key_ = std::string_view(p, colon);
        size_t v = colon + 1;
        while (IsOWS(p[v])) ++v;  // p[nl] is the LF, which ends the white space
        size_t e = nl;
        if (e > v && p[e - 1] == '\r') --e;
        while (e > v && IsOWS(p[e - 1])) --e;
        value_ = std::string_view(p + v, e - v);
        folded_ = false;
        b_ = std::string_view(p + nl + 1, size - nl - 1);
        consumed_ += nl + 1;
        return true;
      }
    }
  }
  return NextAnyLine();
}

// ParseContentLength for any value: the general parse the short path falls back on.
Result<int64_t> ParseContentLengthText(std::string_view value);

inline Result<int64_t> ParseContentLength(std::string_view value) {
  // Every answer of fixed length has one. Up to 18 digits cannot overflow: they are read
  // here; anything else, errors included, by the general parse.
  if (!value.empty() && value.size() <= 18) {
    int64_t n = 0;
    size_t i = 0;
    for (; i < value.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(value[i]) - unsigned{'0'};
      if (d > 9) break;
      n = n * 10 + d;
    }
    if (i == value.size()) return n;
  }
  return ParseContentLengthText(value);
}

// Up to 400 bytes whole with %q; longer input as the first and last 200 bytes around "...".
std::string BufferSnippet(std::string_view b);
// "error when reading %s headers: %w. Buffer size=%d[, contents: %s]".
Error HeaderErrorMsg(std::string_view kind, const Error& err, std::string_view buf, bool secure);
// Shapes a parse error of an attempt that peeked with error peek_err.
Error HeaderError(std::string_view kind, const Error& peek_err, const Error& parse_err,
                  std::string_view buf, bool secure);
bool IsOnlyCRLF(std::string_view b);

}  // namespace detail
}  // namespace qx::http
