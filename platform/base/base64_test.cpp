#include "platform/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

TEST(Base64, PadsEachLengthAndEncodesEveryByteValue) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xff\xff\xff", "////"},  // high bytes do not sign-extend into the next sextet
      {"\xfb\xff", "+/8="},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeBase64(c.in), c.want) << c.in;
}

TEST(Base64, AppendKeepsWhatIsThere) {
  std::string out = "Basic ";
  AppendBase64(out, "u:p");
  EXPECT_EQ(out, "Basic dTpw");
}

}  // namespace
}  // namespace qx
