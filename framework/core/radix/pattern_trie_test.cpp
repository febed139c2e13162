#include "framework/core/radix/pattern_trie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::radix {
namespace {

struct MatchCase {
  std::vector<std::string> patterns;
  std::string text;
  bool want;
};

TEST(PatternTest, MatchTable) {
  const MatchCase cases[] = {
      {{"*.log", "a*"}, "a.log", true},
      {{"*.log", "a*"}, "ab", true},
      {{"*.log", "a*"}, "x.log", true},
      {{"*.log", "a*"}, "b.txt", false},
      {{"*.log", "a*"}, "a", true},
      {{"*.log", "a*"}, ".log", true},
      {{"*.log", "a*"}, "x.logx", false},
      {{"a\\*b"}, "a*b", true},
      {{"a\\*b"}, "axb", false},
      {{"a\\*b"}, "ab", false},
      {{"a\\\\b"}, "a\\b", true},
      {{"*"}, "", true},
      {{"*"}, "anything at all", true},
      {{"x*", "x*abcd", "x*abef"}, "xab", true},
      {{"x*abcd", "x*abef"}, "xab", false},
      {{"x*abcd", "x*abef"}, "xzzabef", true},
      {{"abc", "abd"}, "ab", false},
      {{"abc", "abd"}, "abc", true},
      {{"abc", "abd"}, "abd", true},
      {{"abc", "abd"}, "abe", false},
      {{"abc", "ab"}, "ab", true},
      {{"ab", "abc"}, "ab", true},
      {{"ab", "abc"}, "abc", true},
      {{"abc", "xyz"}, "xyz", true},
      {{"abc", "*z"}, "xyz", true},
      {{"abc", "*z"}, "abc", true},
      {{"a*b*c"}, "abc", true},
      {{"a*b*c"}, "aXXbYYc", true},
      {{"a*b*c"}, "aXXbYY", false},
      {{"*a", "*b"}, "xxb", true},
      {{"*a", "*b"}, "xxc", false},
      {{"*", "a"}, "a", true},
      {{"a", "*"}, "q", true},
      {{"/etc/*/x.yml", "/etc/a*"}, "/etc/b/x.yml", true},
      {{"/etc/*/x.yml", "/etc/a*"}, "/etc/b/y.yml", false},
      // Case-sensitive and whole-text.
      {{"ABC"}, "abc", false},
      {{"abc"}, "xabc", false},
      {{}, "", false},
      {{""}, "", false},
      // A trailing backslash escapes nothing and is dropped.
      {{"abc\\"}, "abc", true},
      {{"abc\\"}, "abc\\", false},
      {{"*\\"}, "zz", true},
      {{"\\"}, "", false},
      {{"a", "a\\"}, "a", true},
      {{"ab*", "a\\"}, "a", true},
  };
  for (const MatchCase& c : cases) {
    Pattern p = Compile(c.patterns);
    std::string label;
    for (const std::string& s : c.patterns) label += "[" + s + "]";
    EXPECT_EQ(p.Match(c.text), c.want) << label << " text=" << c.text;
  }
}

TEST(PatternTrieTest, AddReturnsPreviousValueAndLookupGivesValue) {
  PatternTrie t;
  EXPECT_EQ(t.Lookup("x"), nullptr);
  PatternTrie::Previous p = t.Add("abc", 1);
  EXPECT_FALSE(p.had);
  p = t.Add("abd", 2);
  EXPECT_FALSE(p.had);
  p = t.Add("a*", 3);
  EXPECT_FALSE(p.had);
  // "ab" is an inner node after the split but no pattern ends there.
  p = t.Add("ab", 4);
  EXPECT_FALSE(p.had);
  p = t.Add("abc", 5);
  ASSERT_TRUE(p.had);
  EXPECT_EQ(std::any_cast<int>(p.value), 1);

  ASSERT_NE(t.Lookup("abc"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*t.Lookup("abc")), 5);
  EXPECT_EQ(std::any_cast<int>(*t.Lookup("abd")), 2);
  EXPECT_EQ(std::any_cast<int>(*t.Lookup("ab")), 4);
  EXPECT_EQ(std::any_cast<int>(*t.Lookup("azz")), 3);
  EXPECT_EQ(t.Lookup("b"), nullptr);
  // Empty patterns are ignored.
  EXPECT_FALSE(t.Add("", 9).had);
  EXPECT_EQ(t.Lookup(""), nullptr);
}

TEST(PatternTrieTest, WildcardNodeSplitKeepsEverythingBelowIt) {
  PatternTrie t;
  t.Add("*x", 1);
  t.Add("y", 2);  // the wildcard root becomes an empty literal node
  t.Add("*z", 3);
  EXPECT_EQ(std::any_cast<int>(*t.Lookup("ax")), 1);
  EXPECT_EQ(std::any_cast<int>(*t.Lookup("y")), 2);
  EXPECT_EQ(std::any_cast<int>(*t.Lookup("az")), 3);
  EXPECT_EQ(t.Lookup("q"), nullptr);
  EXPECT_TRUE(t.Add("*x", 5).had);
}

}  // namespace
}  // namespace qx::radix
