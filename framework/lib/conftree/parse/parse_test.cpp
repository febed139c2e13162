#include "framework/lib/conftree/parse/parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "framework/lib/conftree/parse/limits.h"
#include "framework/lib/conftree/parse/numtext.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::conftree::parse {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;

Any Parse(std::string_view text, const Config& cfg) {
  Result<Any> r = ValueWithConfig(text, cfg);
  EXPECT_THAT(r, IsOk()) << text;
  return r.has_value() ? *r : Any("<error>");
}

std::string ParseError(std::string_view text, const Config& cfg) {
  Result<Any> r = ValueWithConfig(text, cfg);
  EXPECT_FALSE(r.has_value()) << text;
  return r.has_value() ? "" : std::string(r.error().Message());
}

TEST(ValueParserTest, PlainSettings) {
  const std::pair<const char*, Any> cases[] = {
      {"1,2", "1,2"},
      {"042", uint64_t{34}},
      {"-5", int64_t{-5}},
      {"1e3", 1000.0},
      {"yes", "yes"},
      {"On", "On"},
      {"on", true},
      {"OFF", false},
      {"null", Any()},
      {"   ", "   "},
      {"", Any()},
      {"0x1F", uint64_t{31}},
      {"1_000", uint64_t{1000}},
      {"[1]", "[1]"},
      {"'a'", "'a'"},
      {"18446744073709551616", 18446744073709551616.0},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Parse(text, PlainParseConfig), want) << text;
  }
  EXPECT_TRUE(std::isnan(*Parse("NaN", PlainParseConfig).AsFloat()));
}

TEST(ValueParserTest, FullSettings) {
  EXPECT_EQ(Parse("[1, \"a\", 'b']", FullParseConfig), Any::List({uint64_t{1}, "a", "b"}));
  EXPECT_EQ(Parse("{x:1}", FullParseConfig), Any::Map({{"x", uint64_t{1}}}));
  EXPECT_EQ(Parse("{x: 1}", FullParseConfig), Any::Map({{"x", " 1"}}));
  EXPECT_EQ(Parse("{x:1, x:2}", FullParseConfig), Any::Map({{"x", uint64_t{2}}}));
  EXPECT_EQ(Parse("a, b", FullParseConfig), "a, b");
  EXPECT_EQ(Parse("\"say \\\"hi\\\"\"", FullParseConfig), "say \"hi\"");
  EXPECT_EQ(Parse("\"\\x41\\u00e9\\n\"", FullParseConfig), "A\xC3\xA9\n");
  EXPECT_EQ(Parse("\"\\U0001F600\\u00E9x\"", FullParseConfig), "\xF0\x9F\x98\x80\xC3\xA9x");
  EXPECT_EQ(Parse("[]", FullParseConfig), Any());
  EXPECT_EQ(Parse("{}", FullParseConfig), Any());
  EXPECT_EQ(Parse("[[1],{a:[]}]", FullParseConfig),
            Any::List({Any::List({uint64_t{1}}), Any::Map({{"a", Any()}})}));

  Config commas = FullParseConfig;
  commas.IgnoreCommas = false;
  commas.TrimSpace = true;
  EXPECT_EQ(Parse(" 1 , two ", commas), Any::List({uint64_t{1}, "two"}));
  EXPECT_EQ(Parse("{ x : 1 }", commas), Any::Map({{"x", uint64_t{1}}}));
}

TEST(ValueParserTest, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"[", "array closing ']' missing when parsing '['"},
      {"[1,", "array closing ']' missing when parsing '[1,'"},
      {"['a' 2]", "array expected ',' or ']' when parsing '['a' 2]'"},
      {"{", "expected key when parsing '{'"},
      {"{x}", "expected ':' when parsing '{x}'"},
      {"{x:'a' y}", "dictionary expected ',' or '}' when parsing '{x:'a' y}'"},
      {"\"abc", "Missing \" to close string  when parsing '\"abc'"},
      {"'abc", "missing ' to close string when parsing ''abc'"},
      {"[,]", "unexpected ',' when parsing '[,]'"},
      {"\"\\q\"", "invalid syntax when parsing '\"\\q\"'"},
      {"\"\\u12\"", "invalid syntax when parsing '\"\\u12\"'"},  // fewer than four digits
      {"\"\\x4g\"", "invalid syntax when parsing '\"\\x4g\"'"},
      {"\"\\U00110000\"", "invalid syntax when parsing '\"\\U00110000\"'"},  // past U+10FFFF
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseError(text, FullParseConfig), want);
  Config bad;
  bad.Object = true;
  EXPECT_EQ(ParseError("x", bad), "cfg.Array cannot be disabled when cfg.Object is enabled");
}

// Values are read on task stacks: a text nested up to the limit is read there, a deeper one
// fails with the limit's message, and a hostile one fails at once rather than overflowing.
TEST(ValueParserTest, NestingLimitOnATaskStack) {
  const std::string limit = "exceeded maximum nesting depth of " + std::to_string(kMaxDepth);
  auto lists = [](int64_t n) { return std::string(n, '[') + "1" + std::string(n, ']'); };
  auto objects = [](int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += "{a:";
    return s + "1" + std::string(n, '}');
  };
  // Mixed: a list holding an object holding a list ...
  auto mixed = [](int64_t n) {
    std::string open, close;
    for (int64_t i = 0; i < n; ++i) {
      open += i % 2 ? "{a:" : "[";
      close.insert(0, i % 2 ? "}" : "]");
    }
    return open + "1" + close;
  };
  InRuntime([&] {
    for (auto make : {+lists, +objects, +mixed}) {
      const std::string deep = make(kMaxDepth);
      Result<Any> ok = ValueWithConfig(deep, FullParseConfig);
      ASSERT_THAT(ok, IsOk()) << deep;
      // Walk down to the innermost value, counting the levels on the way.
      int64_t levels = 0;
      const Any* v = &*ok;
      while (v != nullptr && v->kind() != Any::Kind::kUint) {
        const AnyList* list = v->AsList();
        const AnyMap* map = v->AsMap();
        v = list && list->size() == 1 ? &(*list)[0] : map ? map->Find("a") : nullptr;
        ++levels;
      }
      ASSERT_NE(v, nullptr) << deep;
      EXPECT_EQ(*v, Any(uint64_t{1}));
      EXPECT_EQ(levels, kMaxDepth) << deep;

      const std::string deeper = make(kMaxDepth + 1);
      EXPECT_EQ(ParseError(deeper, FullParseConfig), limit + " when parsing '" + deeper + "'");
    }
    const auto start = std::chrono::steady_clock::now();
    auto repeat = [](std::string_view part, int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += part;
      return s;
    };
    for (const std::string& hostile :
         {repeat("[", 100000), repeat("{a:", 100000), repeat("[{a:", 50000)}) {
      std::string got = ParseError(hostile, FullParseConfig);
      EXPECT_EQ(got.rfind(limit + " when parsing '", 0), size_t{0}) << got.substr(0, 80);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  });
}

TEST(NumTextTest, Integers) {
  EXPECT_EQ(*ParseInt("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(ParseInt("-9223372036854775809").has_value());
  EXPECT_EQ(*ParseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseUint("18446744073709551616").error().Message(),
            "parsing \"18446744073709551616\": value out of range");
  EXPECT_EQ(*ParseInt("0x_1f"), 31);
  EXPECT_FALSE(ParseInt("0x").has_value());
  // A base prefix needs digits: "0o" is no more a number than "0x" or "0b".
  for (const char* bare : {"0o", "+0o", "-0o", "0O", "0b", "0B", "0X", "0o_", "-0x"}) {
    EXPECT_EQ(ParseInt(bare).error().Message(),
              "parsing \"" + std::string(bare) + "\": invalid syntax");
  }
  EXPECT_FALSE(ParseUint("0o").has_value());
  EXPECT_EQ(*ParseInt("0o17"), 15);
  EXPECT_EQ(*ParseInt("-0O_7"), -7);
  EXPECT_EQ(*ParseUint("00"), 0u);
  EXPECT_FALSE(ParseInt("1_").has_value());
  EXPECT_EQ(*ParseInt("0"), 0);
  EXPECT_FALSE(ParseInt("08").has_value());
  EXPECT_EQ(*ParseFloat("1_0.5"), 10.5);
  EXPECT_FALSE(ParseFloat(" 1").has_value());
  EXPECT_FALSE(ParseFloat("nan(1)").has_value());
  EXPECT_EQ(ParseFloat("1e999").error().Message(), "parsing \"1e999\": value out of range");
}

}  // namespace
}  // namespace qx::conftree::parse
