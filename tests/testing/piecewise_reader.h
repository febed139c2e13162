// A reader that hands its input out in pieces, for tests of code that must cope with bytes
// arriving split at any point.
//
//   for (size_t split = 0; split <= wire.size(); ++split) {
//     qx::testing::PiecewiseReader src(wire, split, /*one_byte=*/true);
//     ...  // parse from src
//   }
//
// - The first Read gives at most `split` bytes (all of them up to `split`, if the caller's
//   buffer has room); after that the rest comes one byte per Read (`one_byte`) or in one piece.
// - Once the input is used up, every Read returns `end` (io::kEOF unless given), so a reader
//   over empty input with a custom `end` stands for a source that fails at once.
// - An empty buffer reads 0 bytes. The input is not copied: it must outlive the reader.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::testing {

class PiecewiseReader final : public io::Reader {
 public:
  PiecewiseReader(std::string_view data, size_t split, bool one_byte, Error end = io::kEOF)
      : data_(data), split_(split), one_byte_(one_byte), end_(std::move(end)) {}

  Result<size_t> Read(std::span<char> buf) override;

 private:
  std::string_view data_;
  size_t split_;
  bool one_byte_;
  Error end_;
  size_t pos_ = 0;
};

}  // namespace qx::testing
