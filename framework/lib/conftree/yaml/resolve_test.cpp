#include "framework/lib/conftree/yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::conftree::yaml {
namespace {

using parse::Any;

TEST(ResolveTest, PlainTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    Any want;
  };
  const Case cases[] = {
      {"yes", true},
      {"Yes", true},
      {"YES", true},
      {"y", true},
      {"Y", true},
      {"on", true},
      {"true", true},
      {"no", false},
      {"n", false},
      {"off", false},
      {"false", false},
      {"FALSE", false},
      {"~", Any()},
      {"null", Any()},
      {"Null", Any()},
      {"NULL", Any()},
      {"", Any()},
      {"0x1F", int64_t{31}},
      {"0o17", int64_t{15}},
      {"017", int64_t{15}},
      {"0b101", int64_t{5}},
      {"-0x10", int64_t{-16}},
      {"+7", int64_t{7}},
      {"1_000", int64_t{1000}},
      {"0", int64_t{0}},
      {"00", int64_t{0}},
      {"200", int64_t{200}},
      {"123456789012345678", int64_t{123456789012345678}},
      {"1234567890123456789", int64_t{1234567890123456789}},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", uint64_t{9223372036854775808u}},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0},
      {"08", 8.0},
      {"1e3", 1000.0},
      {"1.5", 1.5},
      {"-1.5e-3", -1.5e-3},
      {".5", 0.5},
      {"0x1p-2", 0.25},
      {"+.inf", inf},
      {".Inf", inf},
      {"-.INF", -inf},
      {"-inf", -inf},
      {"+Infinity", inf},
      {"1e-400", 0.0},
      // Text.
      {"2001-12-14", "2001-12-14"},
      {"1:30", "1:30"},
      {"127.0.0.1", "127.0.0.1"},
      {"12a", "12a"},
      {"tru", "tru"},
      {"t", "t"},
      {"nan", "nan"},
      {"+nan", "+nan"},
      {"inf", "inf"},
      {"1e400", "1e400"},
      {"0x", "0x"},
      {"0o", "0o"},
      {"+0o", "+0o"},
      {"-0o", "-0o"},
      {"0O", "0O"},
      {"0o_", "0o_"},
      {"-nan", "-nan"},
      {".5_5", ".5_5"},
      {"0x1.8", "0x1.8"},
      {"1.2.3", "1.2.3"},
      {"-", "-"},
      {".", "."},
      {"<<", "<<"},
      {"abc", "abc"},
      {"0b2", "0b2"},
      {"._5", "._5"},
  };
  for (const Case& c : cases) {
    const Resolved r = Resolve("", c.text);
    EXPECT_EQ(r.value, c.want) << c.text << " gave " << r.value.DebugString();
  }
  EXPECT_TRUE(std::isnan(*Resolve("", ".nan").value.AsFloat()));
  EXPECT_TRUE(std::isnan(*Resolve("", ".NaN").value.AsFloat()));
  EXPECT_EQ(Resolve("", "12").tag, kIntTag);
  EXPECT_EQ(Resolve("", "1.0").tag, kFloatTag);
  EXPECT_EQ(Resolve("", "yes").tag, kBoolTag);
  EXPECT_EQ(Resolve("", "~").tag, kNullTag);
  EXPECT_EQ(Resolve("", "x").tag, kStrTag);
}

TEST(ResolveTest, Tags) {
  EXPECT_EQ(Resolve(kStrTag, "12").value, Any("12"));
  EXPECT_EQ(Resolve(kIntTag, "12").value, Any(int64_t{12}));
  // Tags that are not resolved keep the text.
  EXPECT_EQ(Resolve("!", "12").value, Any("12"));
  EXPECT_EQ(Resolve("!local", "yes").tag, "!local");
  EXPECT_EQ(Resolve("tag:yaml.org,2002:timestamp", "2001-12-14").value, Any("2001-12-14"));
  EXPECT_EQ(Resolve(kBinaryTag, "aGk=").tag, kBinaryTag);
  EXPECT_EQ(ShortTag(kIntTag), "!!int");
  EXPECT_EQ(ShortTag("!x"), "!x");
}

TEST(ResolveTest, Base64) {
  std::string out;
  EXPECT_TRUE(DecodeBase64("aGVsbG8=", &out));
  EXPECT_EQ(out, "hello");
  EXPECT_TRUE(DecodeBase64("aGVs\nbG8h\n", &out));
  EXPECT_EQ(out, "hello!");
  EXPECT_TRUE(DecodeBase64("", &out));
  EXPECT_EQ(out, "");
  for (const char* bad : {"aGVsbG8", "aGVsbG8==", "a=Vs", "aGVs bG8h", "*AAA"}) {
    EXPECT_FALSE(DecodeBase64(bad, &out)) << bad;
  }
}

}  // namespace
}  // namespace qx::conftree::yaml
