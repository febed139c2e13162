#include "framework/core/radix/pattern_trie.h"

#include <gtest/gtest.h>

#include <chrono>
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

// The plain meaning of one pattern, by dynamic programming over (pattern token, text byte).
bool ReferenceMatch(std::string_view pattern, std::string_view text) {
  std::vector<int> toks;  // -1 for a star
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 < pattern.size()) toks.push_back(static_cast<unsigned char>(pattern[++i]));
    } else {
      toks.push_back(pattern[i] == '*' ? -1 : static_cast<unsigned char>(pattern[i]));
    }
  }
  // m[j]: the tokens so far match the first j bytes.
  std::vector<bool> m(text.size() + 1);
  m[0] = true;
  for (int t : toks) {
    std::vector<bool> next(text.size() + 1);
    for (size_t j = 0; j <= text.size(); ++j) {
      if (t == -1) {
        next[j] = m[j] || (j > 0 && next[j - 1]);
      } else {
        next[j] = j > 0 && m[j - 1] && static_cast<unsigned char>(text[j - 1]) == t;
      }
    }
    m = std::move(next);
  }
  return !toks.empty() && m[text.size()];
}

// Every pattern over "a", "b", "*" and "\\" up to five bytes, every text over "a" and "b" up
// to six, alone and in pairs of patterns sharing a trie.
TEST(PatternTest, AgreesWithThePlainMeaningOfEveryShortPattern) {
  std::vector<std::string> patterns{""};
  for (size_t from = 0; patterns.back().size() < 5;) {
    size_t to = patterns.size();
    for (size_t i = from; i < to; ++i) {
      for (char c : std::string("ab*\\")) patterns.push_back(patterns[i] + c);
    }
    from = to;
  }
  std::vector<std::string> texts{""};
  for (size_t from = 0; texts.back().size() < 6;) {
    size_t to = texts.size();
    for (size_t i = from; i < to; ++i) {
      for (char c : std::string("ab")) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  int failures = 0;
  for (size_t i = 0; i < patterns.size() && failures < 10; ++i) {
    const std::string& other = patterns[(i * 7919) % patterns.size()];
    Pattern one = Compile({patterns[i]});
    Pattern two = Compile({patterns[i], other});
    for (const std::string& t : texts) {
      bool want = ReferenceMatch(patterns[i], t);
      if (one.Match(t) != want) {
        ++failures;
        ADD_FAILURE() << "[" << patterns[i] << "] text=" << t;
      }
      if (two.Match(t) != (want || ReferenceMatch(other, t))) {
        ++failures;
        ADD_FAILURE() << "[" << patterns[i] << "][" << other << "] text=" << t;
      }
    }
  }
}

// Stars that cannot all be placed: backtracking over every placement would not end within
// the age of the machine; the walk must answer at once, and with the usual answers.
TEST(PatternTest, ManyStarsAgainstALongTextStayFast) {
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*a";
  const std::string text(400, 'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Compile({stars + "*b"}).Match(text));
  EXPECT_TRUE(Compile({stars + "*b", stars + "*"}).Match(text));
  EXPECT_TRUE(Compile({stars + "*b"}).Match(text + "b"));
  EXPECT_FALSE(Compile({stars}).Match(std::string(29, 'a')));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Hundreds of stars against hundreds of bytes that do not match: a walk that retries each
// star from each position costs stars x length^2 steps (minutes here); each star node must try
// each run end once. Patterns that share the trie's stars, and ones that fail only at the last
// byte, take the same path.
TEST(PatternTest, HundredsOfStarsAgainstAFailingTextStayFast) {
  std::string stars;
  for (int i = 0; i < 800; ++i) stars += "*a";
  const std::string text(1200, 'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Compile({stars + "*b", stars + "*c"}).Match(text));
  EXPECT_FALSE(Compile({stars + "b"}).Match(text + "c"));
  EXPECT_TRUE(Compile({stars + "*b", stars + "*c"}).Match(text + "c"));
  EXPECT_FALSE(Compile({stars}).Match(std::string(799, 'a')));
  EXPECT_TRUE(Compile({stars}).Match(std::string(800, 'a')));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Where several patterns match, the one the walk reaches first gives the value: a literal
// byte before a star, a shorter run under a star before a longer one.
TEST(PatternTrieTest, FirstPatternInWalkOrderGivesTheValue) {
  PatternTrie t;
  t.Add("a*", 1);
  t.Add("*b", 2);
  t.Add("a*b", 3);
  t.Add("*", 4);
  t.Add("ab*b", 5);
  const std::pair<const char*, int> cases[] = {
      {"ab", 3}, {"abb", 5}, {"axb", 3}, {"ax", 1}, {"xb", 2}, {"x", 4}, {"", 4}, {"abxb", 5},
  };
  for (const auto& [text, want] : cases) {
    const std::any* v = t.Lookup(text);
    ASSERT_NE(v, nullptr) << text;
    EXPECT_EQ(std::any_cast<int>(*v), want) << text;
  }
}

}  // namespace
}  // namespace qx::radix
