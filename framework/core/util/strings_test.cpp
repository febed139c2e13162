#include "framework/core/util/strings.h"

#include <gtest/gtest.h>

#include <set>

namespace qx::util {
namespace {

TEST(StringsTest, IntegerParsing) {
  struct Case {
    const char* text;
    bool ok;
    int64_t want;
  } to_int[] = {{"12.5", true, 12},
                {".5", false, 0},
                {"-7", true, -7},
                {"+3", true, 3},
                {"", false, 0},
                {"1x", false, 0},
                {"9223372036854775807", true, INT64_MAX},
                {"-9223372036854775808", true, INT64_MIN},
                {"9223372036854775808", false, 0},
                {"1.2.3", true, 1},
                {"-", false, 0}};
  for (const Case& c : to_int) {
    Result<int64_t> r = ToInt(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
  EXPECT_EQ(ToInt64("abc").error().Message(), "parsing \"abc\": invalid syntax");
  EXPECT_EQ(ToInt64("99999999999999999999").error().Message(),
            "parsing \"99999999999999999999\": value out of range");
  EXPECT_EQ(IntToString(-42), "-42");
}

TEST(StringsTest, ToInt64OrLimitKeepsTheNearestValue) {
  struct Case {
    const char* text;
    int64_t want;
    bool range_error;
    bool syntax_error;
  };
  const Case cases[] = {
      {"42", 42, false, false},
      {"-9223372036854775808", INT64_MIN, false, false},
      {"9223372036854775808", INT64_MAX, true, false},
      {"-9223372036854775809", INT64_MIN, true, false},
      {"99999999999999999999999", INT64_MAX, true, false},
      {"abc", 0, false, true},
      {"", 0, false, true},
      {"12x", 0, false, true},
  };
  for (const Case& c : cases) {
    auto [v, err] = ToInt64OrLimit(c.text);
    EXPECT_EQ(v, c.want) << c.text;
    EXPECT_EQ(err && err.Message().ends_with("value out of range"), c.range_error) << c.text;
    EXPECT_EQ(err && err.Message().ends_with("invalid syntax"), c.syntax_error) << c.text;
  }
}

TEST(StringsTest, TextHelpers) {
  Result<KeyAndValue> kv = ConvertStringToMap(" a = b = c ", "=");
  ASSERT_TRUE(kv.has_value());
  EXPECT_EQ(kv->key, "a");
  EXPECT_EQ(kv->value, "b");
  EXPECT_EQ(ConvertStringToMap("ab", "=").error().Message(), "invalid format");

  EXPECT_EQ(SubString("hello", 3, 10), "lo");
  EXPECT_EQ(SubString("hello", -2, 2), "he");
  EXPECT_EQ(SubString("hello", 9, 2), "");
  EXPECT_EQ(TrimLeftStr("prefix-x", "prefix-"), "x");
  EXPECT_EQ(TrimRightStr("x.yml", ".yml"), "x");
  EXPECT_TRUE(ContainsAnyInArray("abc", {"zz", ""}));
  EXPECT_FALSE(ContainsAnyInArray("abc", {"zz"}));
  EXPECT_TRUE(SuffixAnyInArray("a.yaml", {".yml", ".yaml"}));
  EXPECT_EQ(StripCtlAndExtFromUTF8("a\x01\tb\xC3\xA9~\x7f\r\n"), "a\tb~\r\n");
  EXPECT_EQ(MD5digest("hello"), "5d41402abc4b2a76b9719d911017c592");
}

TEST(StringsTest, JoinArraySameFormEitherWay) {
  for (size_t n : {0u, 1u, 99u, 100u, 250u}) {
    std::vector<std::string> texts;
    std::string want;
    for (size_t i = 0; i < n; ++i) {
      texts.push_back(std::string(1, 't').append(std::to_string(i)));
      if (i > 0) want += ", ";
      want += texts.back();
    }
    EXPECT_EQ(JoinArray(texts, ", "), want) << n;
  }
}

TEST(StringsTest, RegexPatternMatch) {
  EXPECT_TRUE(RegexPatternMatch("b+c", "abbbc"));
  EXPECT_FALSE(RegexPatternMatch("^b", "abc"));
  EXPECT_THROW(RegexPatternMatch("(", "x"), Panic);
}

TEST(StringsTest, RandomString) {
  EXPECT_EQ(GenerateRandomString(0), "");
  EXPECT_EQ(GenerateRandomString(-3), "");
  std::string s = GenerateRandomString(32);
  ASSERT_EQ(s.size(), 32u);
  for (char c : s) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << c;
  std::set<char> seen;
  for (char c : GenerateRandomString(5000)) seen.insert(c);
  EXPECT_EQ(seen.size(), 36u);
}

TEST(StringsTest, RandomNamesReachEveryWord) {
  EXPECT_EQ(PickRandomNameByDict("solo"), "solo");
  std::set<std::string> seen;
  for (int i = 0; i < 400 && seen.size() < 3; ++i) seen.insert(PickRandomNameByDict("a b c"));
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));

  std::string_view dict = NameDictionary();
  size_t words = 1;
  for (char c : dict) words += c == ' ';
  EXPECT_EQ(words, 234u);
  std::string name = PickRandomName();
  EXPECT_GE(name.size(), 3u);
  EXPECT_NE(dict.find(name), std::string_view::npos);
}

}  // namespace
}  // namespace qx::util
