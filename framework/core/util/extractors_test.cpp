#include "framework/core/util/extractors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::util {
namespace {

using value::Value;

TEST(Extractors, Int) {
  EXPECT_EQ(*ExtractInt(Value(200.0)), 200);
  EXPECT_EQ(*ExtractInt(Value(int64_t{-7})), -7);
  EXPECT_EQ(*ExtractInt(Value(uint64_t{18446744073709551615u})), -1);
  EXPECT_EQ(*ExtractInt(Value(-0.0)), 0);
  for (const Value& bad :
       {Value(200.5), Value("200"), Value(), Value(true),
        Value(std::numeric_limits<double>::infinity()), Value(1e30), Value(std::nan(""))}) {
    Result<int64_t> r = ExtractInt(bad);
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(TryExtractInt(bad).has_value());
  }
  EXPECT_EQ(ExtractInt(Value("200")).error().Message(), "unknown type string passed to ExtractInt");
  EXPECT_EQ(ExtractInt(Value()).error().Message(), "unknown type <nil> passed to ExtractInt");
}

TEST(Extractors, Float) {
  EXPECT_EQ(*ExtractFloat(Value("2.5e1")), 25.0);
  EXPECT_EQ(*ExtractFloat(Value("+3")), 3.0);
  EXPECT_EQ(*ExtractFloat(Value(int64_t{4})), 4.0);
  EXPECT_EQ(*ExtractFloat(Value(uint64_t{5})), 5.0);
  EXPECT_TRUE(std::isinf(*ExtractFloat(Value("-Inf"))));
  EXPECT_TRUE(std::isnan(*ExtractFloat(Value("NaN"))));
  Result<double> abc = ExtractFloat(Value("abc"));
  ASSERT_FALSE(abc.has_value());
  EXPECT_EQ(abc.error().Message(), "parsing \"abc\": invalid syntax");
  for (const char* bad : {"", " 1", "1 ", "+-1", "1e999", "0x10", "nan(1)", "1,5"}) {
    EXPECT_FALSE(ExtractFloat(Value(bad)).has_value()) << bad;
    EXPECT_FALSE(TryExtractFloat(Value(bad)).has_value()) << bad;
  }
  EXPECT_EQ(ExtractFloat(Value(true)).error().Message(),
            "unknown type bool passed to ExtractFloat");
}

TEST(Extractors, StringAndBool) {
  EXPECT_EQ(*ExtractString(Value("x")), "x");
  EXPECT_EQ(ExtractString(Value(5)).error().Message(),
            "unknown type int64 passed to ExtractString");
  EXPECT_TRUE(*ExtractBool(Value(true)));
  EXPECT_EQ(ExtractBool(Value("true")).error().Message(),
            "unknown type string passed to ExtractBool");
}

}  // namespace
}  // namespace qx::util
