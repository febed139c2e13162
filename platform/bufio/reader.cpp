#include "platform/bufio/reader.h"

#include <algorithm>
#include <cstring>

namespace qx::bufio {

const Error kErrBufferFull = NewError("bufio: buffer full");
const Error kErrInvalidUnreadByte = NewError("bufio: invalid use of UnreadByte");
const Error kErrNoProgress = NewError("multiple Read calls return no data or error");

namespace {
// A source that keeps returning nothing is broken; give up after this many tries rather than
// spin.
constexpr int kMaxEmptyReads = 100;
}  // namespace

Reader::Reader(io::Reader* source, size_t size, size_t limit)
    : source_(source),
      first_size_(std::max(size, kMinSize)),
      limit_(std::max(limit, first_size_)),
      size_(first_size_),
      cap_(std::min(size_, kFirstSize)) {
  buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

void Reader::Resize(size_t cap) {
  std::unique_ptr<char[]> moved = std::make_unique_for_overwrite<char[]>(cap);
  std::memcpy(moved.get(), buf_.get() + r_, w_ - r_);
  w_ -= r_;
  r_ = 0;
  buf_ = std::move(moved);
  cap_ = cap;
}

void Reader::Shrink() {
  if (size_ == first_size_ || w_ - r_ > first_size_) return;
  last_byte_ = -1;
  size_ = first_size_;
  Resize(size_);
}

void Reader::Reset(io::Reader* source) {
  source_ = source;
  r_ = w_ = 0;
  last_byte_ = -1;
  err_ = Error();
}

Error Reader::TakeError() {
  Error e = std::move(err_);
  err_ = Error();
  return e;
}

void Reader::Fill() {
  if (r_ == w_) {
    r_ = w_ = 0;
  } else if (r_ > 0) {
    std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  for (int i = 0; i < kMaxEmptyReads; ++i) {
    const size_t room = cap_ - w_;
    Result<size_t> n = source_->Read(std::span<char>(buf_.get() + w_, room));
    if (!n) {
      err_ = n.error();
      return;
    }
    if (*n > 0) {
      w_ += *n;
      // The source had at least as much as there was room for: more is likely on its way.
      // (So storage below size_ is never full, and a Peek of more than it holds finds room.)
      if (*n == room && cap_ < size_) Resize(size_);
      return;
    }
  }
  err_ = kErrNoProgress;
}

Result<std::string_view> Reader::Peek(size_t n) {
  last_byte_ = -1;
  if (n > size_) {
    if (n > limit_) return kErrBufferFull;
    size_ = std::min(limit_, std::max(n, size_ * 2));
    Resize(size_);
  }
  while (w_ - r_ < n && !err_) Fill();
  if (w_ - r_ < n) return TakeError();
  return std::string_view(buf_.get() + r_, n);
}

Result<size_t> Reader::Discard(size_t n) {
  last_byte_ = -1;
  size_t remaining = n;
  for (;;) {
    size_t skip = std::min(w_ - r_, remaining);
    r_ += skip;
    remaining -= skip;
    if (remaining == 0) return n;
    if (err_) return TakeError();
    Fill();
  }
}

Result<size_t> Reader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (r_ == w_) {
    if (err_) return TakeError();
    if (buf.size() >= size_) {
      // Large read into an empty buffer: skip the copy.
      Result<size_t> n = source_->Read(buf);
      if (n && *n > 0) {
        last_byte_ = static_cast<unsigned char>(buf[*n - 1]);
        r_ = w_ = 0;
      }
      return n;
    }
    Fill();
    if (r_ == w_) return TakeError();
  }
  size_t n = std::min(buf.size(), w_ - r_);
  std::memcpy(buf.data(), buf_.get() + r_, n);
  r_ += n;
  last_byte_ = static_cast<unsigned char>(buf_[r_ - 1]);
  return n;
}

Result<char> Reader::ReadByte() {
  last_byte_ = -1;
  while (r_ == w_) {
    if (err_) return TakeError();
    Fill();
  }
  char c = buf_[r_++];
  last_byte_ = static_cast<unsigned char>(c);
  return c;
}

Error Reader::UnreadByte() {
  if (last_byte_ < 0 || (r_ == 0 && w_ > 0)) return kErrInvalidUnreadByte;
  if (r_ > 0) {
    --r_;
  } else {
    w_ = 1;  // empty buffer after a direct read: the byte becomes the only one buffered
  }
  buf_[r_] = static_cast<char>(last_byte_);
  last_byte_ = -1;
  return Error();
}

}  // namespace qx::bufio
