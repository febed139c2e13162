#include "tests/testing/piecewise_reader.h"

#include <algorithm>

namespace qx::testing {

Result<size_t> PiecewiseReader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (pos_ >= data_.size()) return end_;
  size_t n;
  if (pos_ < split_) {
    n = split_ - pos_;
  } else {
    n = one_byte_ ? 1 : data_.size() - pos_;
  }
  n = std::min({n, buf.size(), data_.size() - pos_});
  std::copy_n(data_.data() + pos_, n, buf.data());
  pos_ += n;
  return n;
}

}  // namespace qx::testing
