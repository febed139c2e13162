#include "platform/base/trim.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qx {
namespace {

TEST(TrimSpaces, EverySpaceOnBothEndsNothingInside) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {" \t x y \n", "x y"},
      {"\v\f0 */5 * * * *\r\n", "0 */5 * * * *"},   // every kind of space a cron text may hold
      {"Unit not found.\n \n", "Unit not found."},  // a command's output with its last lines
      {"a\tb", "a\tb"},
      {" \n\t", ""},
      {"", ""},
      {"\x01x\xa0", "\x01x\xa0"},  // control and non-ASCII bytes stay
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpaces(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qx
