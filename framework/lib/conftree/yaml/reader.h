// Decoding of a YAML input held in memory into UTF-8 characters.
//
// The reader chooses UTF-8 or UTF-16 by the byte-order mark, checks every character against
// the printable set and hands the decoded text to the scanner through a small lookahead
// window. Decoding is lazy: a bad byte is reported only when the scanner needs a character at
// or beyond it, so input after the part that is read never fails a parse.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/lib/conftree/yaml/chars.h"
#include "framework/lib/conftree/yaml/mark.h"

namespace qx::conftree::yaml {

class Reader {
 public:
  // `input` must outlive the reader; failures are recorded in `problem`.
  Reader(std::string_view input, Problem& problem) : input_(input), problem_(problem) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Makes at least `n` characters available at the current position (the end marker, a NUL,
  // counts as one; every position past it reads NUL). False after a reader failure.
  bool Ensure(size_t n) { return unread_ >= n || Fill(n); }

  // The decoded bytes at the current position. At least 8 bytes past the decoded text are NUL.
  const char* Cur() const { return buf_.data() + pos_; }
  char At(size_t k) const { return buf_[pos_ + k]; }
  const Mark& mark() const { return mark_; }
  // The encoding, known after the first Ensure.
  Encoding encoding() const { return encoding_; }

  // Consumes one character.
  void Skip() {
    if (unread_ == 0) return;
    const int w = chars::Width(static_cast<uint8_t>(buf_[pos_]));
    pos_ += w > 0 ? w : 1;
    ++mark_.index;
    ++mark_.column;
    --unread_;
  }
  // Consumes one line break (a CR LF pair counts two characters and one line).
  void SkipLine();
  // Appends the current character to `out` and consumes it.
  void Read(std::string& out) {
    const int w = chars::Width(static_cast<uint8_t>(buf_[pos_]));
    out.append(buf_.data() + pos_, w > 0 ? w : 1);
    Skip();
  }
  // Characters decoded at and after the current position (the end marker counts as one).
  size_t Available() const { return unread_; }
  // Appends the next `n` characters to `out` and consumes them. Each of them must be one byte
  // (ASCII) and no line break, and `n` at most Available().
  void ReadAscii(size_t n, std::string& out) {
    out.append(buf_.data() + pos_, n);
    SkipAscii(n);
  }
  // Consumes the next `n` characters, under the same conditions as ReadAscii.
  void SkipAscii(size_t n) {
    pos_ += n;
    mark_.index += static_cast<int64_t>(n);
    mark_.column += static_cast<int64_t>(n);
    unread_ -= n;
  }
  // Appends one line break to `out` and consumes it: CR LF, CR, LF and NEL become LF; LS and
  // PS are copied. Nothing happens when the current character is not a break.
  void ReadLine(std::string& out);
  // At the end of the input: moves the position to the start of a new line unless it is at
  // one, so that every simple-key candidate goes stale.
  void ForceNewLine() {
    if (mark_.column != 0) {
      mark_.column = 0;
      ++mark_.line;
    }
  }

 private:
  static constexpr size_t kPad = 8;
  static constexpr size_t kReadAhead = 1024;

  bool Fill(size_t n);
  void DetermineEncoding();
  // Decodes one character at in_pos_ into buf_; false with pending_ filled on a bad sequence.
  bool DecodeUtf8();
  bool DecodeUtf16();
  bool Fail(const char* problem, size_t offset, int64_t value);
  void Put(uint32_t code);

  std::string_view input_;
  Problem& problem_;
  Problem pending_;  // a failure found ahead of what was asked for
  bool has_pending_ = false;
  bool failed_ = false;
  bool started_ = false;
  bool ended_ = false;  // the end marker is in buf_
  Encoding encoding_ = Encoding::kAny;
  size_t in_pos_ = 0;  // input bytes consumed (the byte-order mark included)
  std::string buf_;    // decoded bytes, then zeros
  size_t end_ = 0;     // decoded bytes in buf_
  size_t pos_ = 0;     // current position in buf_
  size_t unread_ = 0;  // decoded characters at and after pos_
  Mark mark_;
};

}  // namespace qx::conftree::yaml
