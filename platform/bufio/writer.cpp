#include "platform/bufio/writer.h"

#include <algorithm>
#include <cstring>

namespace qx::bufio {

Writer::Writer(io::Writer* sink, size_t size)
    : sink_(sink), size_(std::max(size, kMinSize)), cap_(std::min(size_, kFirstSize)) {
  buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

void Writer::Grow() {
  std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(size_);
  std::memcpy(bigger.get(), buf_.get(), n_);
  buf_ = std::move(bigger);
  cap_ = size_;
}

void Writer::Reset(io::Writer* sink) {
  sink_ = sink;
  n_ = 0;
  err_ = Error();
}

Error Writer::Flush() {
  if (err_) return err_;
  if (n_ == 0) return Error();
  Result<size_t> w = sink_->Write(std::span<const char>(buf_.get(), n_));
  if (!w) {
    err_ = w.error();
    return err_;
  }
  n_ = 0;
  return Error();
}

Result<size_t> Writer::Write(std::span<const char> data) {
  if (err_) return err_;
  const size_t total = data.size();
  while (data.size() > Available()) {
    if (n_ == 0) {
      // Nothing buffered: hand the whole rest to the sink without copying it.
      Result<size_t> w = sink_->Write(data);
      if (!w) {
        err_ = w.error();
        return err_;
      }
      return total;
    }
    size_t m = Available();
    Reserve(m);
    std::memcpy(buf_.get() + n_, data.data(), m);
    n_ += m;
    data = data.subspan(m);
    if (Error e = Flush()) return e;
  }
  if (!data.empty()) {
    Reserve(data.size());
    std::memcpy(buf_.get() + n_, data.data(), data.size());
  }
  n_ += data.size();
  return total;
}

Error Writer::WriteString(std::string_view s) {
  Result<size_t> w = Write(std::span<const char>(s.data(), s.size()));
  return w ? Error() : w.error();
}

Error Writer::WriteByte(char c) {
  if (err_) return err_;
  if (n_ == size_) {
    if (Error e = Flush()) return e;
  }
  Reserve(1);
  buf_[n_++] = c;
  return Error();
}

}  // namespace qx::bufio
