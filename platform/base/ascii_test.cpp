#include "platform/base/ascii.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qx {
namespace {

TEST(EqualFoldASCII, FoldsLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"NaN", "nan", true}, {"Proxy-Authorization", "proxy-AUTHORIZATION", true},
      {"", "", true},       {"inf", "infinity", false},  // a prefix is not equal
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},    {"\xc3\x89", "\xc3\xa9", false},  // no folding beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace qx
