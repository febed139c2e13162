#include "platform/base/hex.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qx {
namespace {

TEST(HexDigit, DigitsOfBothCasesAndNothingElse) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(HexDigit(c), want) << i;
  }
}

TEST(HexPrefix, ReadsExactlyNDigits) {
  struct Case {
    std::string_view s;
    size_t n;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"00e9", 4, 0xe9},
      {"D83Dx", 4, 0xd83d},  // what follows the digits is not read
      {"fF", 2, 0xff},
      {"10FFFF00", 8, 0x10ffff00},
      {"ffffffff", 8, 0xffffffff},  // the widest value fits, no sign trouble
      {"0", 1, 0},
      {"abc", 4, -1},   // too short
      {"12g4", 4, -1},  // not a digit
      {"+123", 4, -1},  // no sign
      {" 123", 4, -1},  // no blank
      {"0x12", 4, -1},  // no prefix
      {"", 0, -1},
      {"123456789", 9, -1},  // more than eight digits do not fit the contract
  };
  for (const Case& c : cases) EXPECT_EQ(HexPrefix(c.s, c.n), c.want) << c.s << " " << c.n;
}

}  // namespace
}  // namespace qx
