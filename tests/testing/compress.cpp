#include "tests/testing/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace qx::testing {

namespace {

// window_bits: 15 for a zlib stream, 15 + 16 for a gzip member.
std::string Deflate(std::string_view plain, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string Gzip(std::string_view plain) { return Deflate(plain, 15 + 16); }

std::string Zlib(std::string_view plain) { return Deflate(plain, 15); }

}  // namespace qx::testing
