// A buffered reader over an io::Reader.
//
// The buffer holds up to `size` bytes (Size()). Its storage starts at kFirstSize bytes (or
// `size` when smaller) and grows once to `size`, when a read fills the storage or a Peek
// needs more than it holds: a reader of short messages keeps only what they need resident.
// Nothing allocates after that (Reset reuses the storage). The reader does not own its
// source.
//
// A reader made with a `limit` above `size` lets a Peek of more than `size` bytes, up to the
// limit, grow the buffer (doubling it, or to what the Peek asks when more): a message larger
// than usual is still read, and Shrink gives the storage back afterwards. Without a limit a
// Peek never grows the buffer past `size`.
//
// Views returned by Peek point into the buffer. They stay valid until the next call that
// reads or moves the buffer: Peek, Read, ReadByte, UnreadByte, Discard or Reset. This makes
// the parse-and-retry loop cheap: peek what is buffered, try to parse it in place, and when it
// is incomplete ask for at least one more byte and parse again:
//
//   for (;;) {
//     std::string_view have = *r.Peek(r.Buffered());   // never reads, never fails
//     if (Parsed(have)) break;
//     QX_ASSIGN_OR_RETURN(auto more, r.Peek(r.Buffered() + 1));  // kErrBufferFull when full
//   }
//
// Peek of bytes already buffered costs a comparison; a Peek that must read may move the
// buffered bytes to the front of the buffer first (so older views are invalid after it).
//
// Errors from the source are handed to the caller once, after the bytes read before them; a
// later call asks the source again.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::bufio {

// Peek was asked for more bytes than the buffer can hold.
extern const Error kErrBufferFull;
// UnreadByte without a byte to give back.
extern const Error kErrInvalidUnreadByte;
// The source returned no bytes and no error too many times in a row.
extern const Error kErrNoProgress;

class Reader final : public io::Reader {
 public:
  // The smallest buffer size; smaller requests are raised to it.
  static constexpr size_t kMinSize = 16;
  static constexpr size_t kDefaultSize = 4096;
  // The storage a reader starts with.
  static constexpr size_t kFirstSize = 512;

  // A `limit` below `size` (0 included) means `size`: the buffer never grows past it.
  explicit Reader(io::Reader* source, size_t size = kDefaultSize, size_t limit = 0);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Returns the next n bytes without consuming them, reading from the source until n bytes
  // are buffered, growing the buffer first when n > Size(). Fails with kErrBufferFull when
  // n > Limit(), or with the source's error
  // (io::kEOF at the end) when the source fails first; the bytes buffered so far stay
  // buffered and Peek(Buffered()) still shows them.
  Result<std::string_view> Peek(size_t n);

  // The number of bytes that can be read without asking the source.
  size_t Buffered() const { return w_ - r_; }
  // The buffer's capacity: the size it was made with, more while a Peek has grown it.
  size_t Size() const { return size_; }
  // The most a Peek may grow the buffer to.
  size_t Limit() const { return limit_; }
  // Gives a buffer that a Peek grew back its first size, freeing the larger storage. Nothing
  // changes when it did not grow, or when its buffered bytes would not fit.
  void Shrink();

  // Skips n bytes, reading from the source as needed. Returns the number skipped, or the
  // source's error when it fails before n bytes were skipped (the bytes up to then are gone).
  Result<size_t> Discard(size_t n);

  // Reads up to buf.size() bytes: from the buffer when it holds any, otherwise with at most
  // one read of the source (straight into buf when buf is at least as large as the buffer).
  Result<size_t> Read(std::span<char> buf) override;

  // Reads one byte.
  Result<char> ReadByte();
  // Gives back the last byte read by ReadByte or Read; only one byte, and only right after.
  Error UnreadByte();

  // Drops the buffered bytes and any pending error and reads from `source` from now on,
  // reusing the buffer.
  void Reset(io::Reader* source);

 private:
  // Reads once from the source into the free space after w_, moving buffered bytes to the
  // front first when that makes room. Sets err_ on failure.
  void Fill();
  // Moves the buffered bytes into new storage of cap bytes (at least Buffered()).
  void Resize(size_t cap);
  Error TakeError();

  io::Reader* source_;
  std::unique_ptr<char[]> buf_;
  const size_t first_size_;  // the size the reader was made with
  const size_t limit_;       // the most size_ may grow to
  size_t size_;
  size_t cap_;          // the storage's size: kFirstSize (or size_ when smaller), later size_
  size_t r_ = 0;        // read position
  size_t w_ = 0;        // write position
  int last_byte_ = -1;  // the byte UnreadByte gives back, or -1
  Error err_;
};

}  // namespace qx::bufio
