#include "framework/lib/conftree/parse/parse.h"

#include <gtest/gtest.h>

namespace qx::conftree::parse {
namespace {
TEST(ParseTest, Builds) { EXPECT_TRUE(ValueWithConfig("1", PlainParseConfig).has_value()); }
}  // namespace
}  // namespace qx::conftree::parse
