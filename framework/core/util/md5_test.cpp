#include "framework/core/util/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "framework/core/util/strings.h"

namespace qx::util {
namespace {

std::string Hex(const std::array<uint8_t, 16>& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(MD5Test, KnownDigests) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(MD5Sum(c.in)), c.want) << c.in;
    EXPECT_EQ(MD5digestString(c.in), c.want) << c.in;
  }
}

// Every length across the padding's edges (55, 56, 63, 64 bytes and their next blocks)
// against the crypto library's digest.
TEST(MD5Test, SameAsTheCryptoLibraryAtEveryLength) {
  std::string data;
  for (int n = 0; n <= 200; ++n) {
    std::array<uint8_t, 16> want{};
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), want.data(), &len, EVP_md5(), nullptr), 1);
    ASSERT_EQ(len, want.size());
    EXPECT_EQ(MD5Sum(data), want) << n;
    data += static_cast<char>((n * 37 + 11) & 0xFF);
  }
}

}  // namespace
}  // namespace qx::util
