// A buffered writer over an io::Writer.
//
// The buffer holds up to `size` bytes (Size()). Its storage starts at kFirstSize bytes (or
// `size` when smaller) and grows once to `size` when more is buffered: a writer of short
// messages keeps only what they need resident. Nothing allocates after that (Reset reuses the
// storage). The writer does not own its sink. Buffered bytes reach the sink on Flush, or
// when the buffer fills. After a write to the sink fails, every later write and Flush returns
// that error until Reset.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::bufio {

class Writer final : public io::Writer {
 public:
  static constexpr size_t kMinSize = 16;
  static constexpr size_t kDefaultSize = 4096;
  // The storage a writer starts with.
  static constexpr size_t kFirstSize = 512;

  explicit Writer(io::Writer* sink, size_t size = kDefaultSize);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  using io::Writer::Write;
  // Buffers data, writing full buffers to the sink as it goes. When the buffer is empty and
  // data is larger than the free space, data goes to the sink directly, without a copy.
  // Returns data.size(), or the sink's error.
  Result<size_t> Write(std::span<const char> data) override;
  Error WriteString(std::string_view s);
  Error WriteByte(char c);

  // Writes the buffered bytes to the sink.
  Error Flush();

  size_t Buffered() const { return n_; }
  size_t Available() const { return size_ - n_; }
  size_t Size() const { return size_; }

  // Drops the buffered bytes and any sticky error and writes to `sink` from now on.
  void Reset(io::Writer* sink);

 private:
  // Makes room in the storage for `more` bytes beyond the buffered ones (never beyond size_).
  void Reserve(size_t more) {
    if (n_ + more > cap_) Grow();
  }
  void Grow();

  io::Writer* sink_;
  std::unique_ptr<char[]> buf_;
  size_t size_;
  size_t cap_;  // the storage's size: kFirstSize (or size_ when smaller), later size_
  size_t n_ = 0;
  Error err_;
};

}  // namespace qx::bufio
