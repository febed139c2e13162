#include "framework/core/util/bytes.h"

#include <gtest/gtest.h>

namespace qx::util {
namespace {

TEST(BytesTest, ByteSizeTable) {
  struct Case {
    uint64_t n;
    const char* want;
  } cases[] = {{0, "0"},
               {1, "1B"},
               {500, "500B"},
               {1023, "1023B"},
               {1024, "1K"},
               {1536, "1.5K"},
               {1048576, "1M"},
               {1572864, "1.5M"},
               {1073741824, "1G"},
               {1099511627776ULL, "1T"},
               {1099511627776ULL * 1024, "1024T"},
               {1100, "1.1K"}};
  for (const Case& c : cases) EXPECT_EQ(ByteSize(c.n), c.want) << c.n;
}

TEST(BytesTest, ByteValueTable) {
  struct Case {
    double size;
    const char* want;
  } cases[] = {{0, "0.00bytes"},    {512, "512.00bytes"},      {1024, "1024.00bytes"},
               {1025, "1.00KB"},    {1536, "1.50KB"},          {1048576, "1024.00KB"},
               {1048577, "1.00MB"}, {1073741824, "1024.00MB"}, {3221225472.0, "3.00GB"}};
  for (const Case& c : cases) EXPECT_EQ(ByteValue{c.size}.String(), c.want) << c.size;
}

TEST(BytesTest, BigEndianConversions) {
  EXPECT_EQ(BytesToUint32(std::string_view("\x01", 1)), 1u);
  EXPECT_EQ(BytesToUint32(std::string_view("\x01\x02\x03\x04", 4)), 0x01020304u);
  // A fifth byte pushes the first one out.
  EXPECT_EQ(BytesToUint32(std::string_view("\x01\x02\x03\x04\x05", 5)), 0x02030405u);
  char buf[4];
  Uint32toBytes(buf, 0xA1B2C3D4u);
  EXPECT_EQ(std::string_view(buf, 4), std::string_view("\xA1\xB2\xC3\xD4", 4));
  EXPECT_EQ(BytesToInt64(""), 0);
  EXPECT_EQ(BytesToInt64(std::string_view("\x00\x00\x00\x00\x00\x00\x01\x00", 8)), 256);
  EXPECT_EQ(BytesToInt64(std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff", 8)), -1);
}

TEST(BytesTest, ReplaceByte) {
  EXPECT_EQ(ReplaceByte("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceByte("abcabc", "bc", "XYZ"), "aXYZaXYZ");
  EXPECT_EQ(ReplaceByte("abc", "x", "y"), "abc");
}

}  // namespace
}  // namespace qx::util
