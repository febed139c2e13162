// A bounds-checked cursor over module bytes (internal to platform/wasm).
//
// Failures are sticky: the first one is kept (with its offset), the cursor then stands at the
// end and every further read gives 0, so decoding code can read a group of fields and check
// ok() once before acting on them. Nothing is read past `end`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx::wasm::detail {

class Reader {
 public:
  Reader(const uint8_t* begin, const uint8_t* end, size_t base_offset)
      : p_(begin), end_(end), begin_(begin), base_(base_offset) {}

  bool ok() const { return error_ == nullptr; }
  // The first failure's text, or nullptr.
  const char* error() const { return error_; }
  // The module offset of the first failure (or of the cursor while ok).
  size_t error_offset() const { return ok() ? offset() : error_offset_; }
  size_t offset() const { return base_ + static_cast<size_t>(p_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool AtEnd() const { return p_ == end_; }
  const uint8_t* position() const { return p_; }

  void Fail(const char* message) {
    if (error_ == nullptr) {
      error_ = message;
      error_offset_ = offset();
    }
    p_ = end_;
  }

  uint8_t U8() {
    if (p_ == end_) {
      Fail("unexpected end");
      return 0;
    }
    return *p_++;
  }

  uint32_t Fixed32() {
    uint32_t v = 0;
    if (remaining() < 4) {
      Fail("unexpected end");
      return 0;
    }
    std::memcpy(&v, p_, 4);
    p_ += 4;
    return v;
  }

  uint64_t Fixed64() {
    uint64_t v = 0;
    if (remaining() < 8) {
      Fail("unexpected end");
      return 0;
    }
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return v;
  }

  // Unsigned LEB128 of at most 32 bits.
  uint32_t U32() { return static_cast<uint32_t>(Leb(32, false)); }
  // Signed LEB128 of 32, 33 and 64 bits, sign-extended.
  int32_t S32() { return static_cast<int32_t>(static_cast<uint32_t>(Leb(32, true))); }
  int64_t S33() { return static_cast<int64_t>(Leb(33, true)); }
  int64_t S64() { return static_cast<int64_t>(Leb(64, true)); }

  // Takes `n` bytes; nullptr (and a failure) when fewer are left.
  const uint8_t* Take(size_t n) {
    if (remaining() < n) {
      Fail("unexpected end");
      return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }

  // A sub-reader over the next `n` bytes, which this reader skips.
  Reader Sub(size_t n) {
    size_t at = offset();
    const uint8_t* b = Take(n);
    if (b == nullptr) return Reader(end_, end_, at);
    return Reader(b, b + n, at);
  }

 private:
  uint64_t Leb(unsigned bits, bool is_signed) {
    uint64_t result = 0;
    unsigned shift = 0;
    const unsigned max_bytes = (bits + 6) / 7;
    for (unsigned i = 0;; ++i) {
      if (p_ == end_) {
        Fail("unexpected end");
        return 0;
      }
      uint8_t b = *p_++;
      if (i == max_bytes - 1) {
        if (b & 0x80) {
          Fail("integer representation too long");
          return 0;
        }
        // The bits of the last byte beyond `bits` must be zero (unsigned) or copies of the
        // sign bit (signed).
        unsigned used = bits - shift;  // 1..7
        uint8_t extra_mask = static_cast<uint8_t>((0x7F >> used) << used);
        uint8_t extra = b & extra_mask;
        if (is_signed) {
          bool negative = (b >> (used - 1)) & 1;
          if (extra != (negative ? extra_mask : 0)) {
            Fail("integer too large");
            return 0;
          }
        } else if (extra != 0) {
          Fail("integer too large");
          return 0;
        }
      }
      result |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if ((b & 0x80) == 0) {
        if (is_signed && shift < 64 && (b & 0x40)) result |= ~uint64_t{0} << shift;
        break;
      }
    }
    if (is_signed && bits < 64) {
      // Sign-extend from `bits` so that the value is exact in 64 bits.
      unsigned drop = 64 - bits;
      result = static_cast<uint64_t>(static_cast<int64_t>(result << drop) >> drop);
    } else if (!is_signed && bits < 64) {
      result &= (uint64_t{1} << bits) - 1;
    }
    return result;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* begin_;
  size_t base_;
  const char* error_ = nullptr;
  size_t error_offset_ = 0;
};

}  // namespace qx::wasm::detail
