#include "platform/base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

TEST(Quote, EscapesQuotesBackslashesAndControlBytesOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"a\"b\\c\n\x01", R"("a\"b\\c\n\x01")"},
      {"\r\t", R"("\r\t")"},
      {std::string("\0\a\x1f\x7f", 4), R"("\x00\x07\x1f\x7f")"},  // no "\a" short form
      {"1h 30m", R"("1h 30m")"},
      {"\xc3\xa9\xff", "\"\xc3\xa9\xff\""},  // UTF-8 and stray high bytes stay as they are
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qx
