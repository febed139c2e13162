#include "framework/core/util/match/syntax.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "framework/core/util/match/optimize.h"
#include "tests/testing/matchers.h"

namespace qx::util::match::syntax {
namespace {

using ::qx::testing::IsOk;

bool Search(const std::string& pattern, const std::string& text) {
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(pattern, opts);
  EXPECT_TRUE(re.ok()) << pattern << ": " << re.error();
  return RE2::PartialMatch(text, re);
}

// The text written back from a tree, simplified or not, means what the pattern means.
TEST(Syntax, WrittenBackTextMatchesLikeThePattern) {
  const std::vector<std::string> patterns = {
      "a+b",
      "ab*c",
      "a{2,4}",
      "a{2,}",
      "a{0,3}?",
      "(ab){2}",
      "[^a-c]",
      "[^\\n]x",
      "\\bword\\b",
      "(?m)^line$",
      "(?s)a.b",
      "a.b",
      "\\Qa.b\\E",
      "[[:alpha:]]+",
      "\\pL+",
      "[\\p{Lu}0-9]",
      "(?i)[a-z]+",
      "(?i:AB)c",
      "a|",
      "(a|b)*c",
      "(?U)a+b",
      "x{0}y",
      "(?:\\d{2}){2}",
      "é+",
      "[é-ë]",
      "\\$\\^.",
      "[]a]",
      "[a-]",
      "\\t\\n\\x00",
      "(?P<n>ab)c",
      "a{,2}",
      "(?i)\\d",
      "^a$|^b$",
      "\\S+\\W",
      "[\\d\\s]",
      "\\A\\z",
      "",
      "[^\\x00-\\x{10FFFF}]",
      "(?i)é",
      "x(?i)y|z",
      "(?m)a$",
      "\\B",
      "((a|b)c)+",
  };
  const std::vector<std::string> texts = {
      "",     "ab",  "aab", "aaaab", "abbc", "d",    "\nx", "ax",    "a word", "x\nline\ny",
      "a\nb", "axb", "a.b", "Greek", "ÀB",   "ABC",  "abC", "AbC",   "bbc",    "y",
      "éé",   "ê",   "$^x", "]",     "-",    "\t\n", "abc", "a{,2}", "5",      "a",
      "b",    "x y", " 1",  "XY",    "xY",   "z",    "a\n",
  };
  for (const std::string& p : patterns) {
    Result<NodePtr> tree = Parse(p);
    ASSERT_THAT(tree, IsOk()) << p;
    for (const std::string& written : {ToString(**tree), ToString(*Simplify(*tree))}) {
      for (const std::string& t : texts) {
        ASSERT_EQ(Search(written, t), Search(p, t))
            << "pattern " << p << " written " << written << " text '" << t << "'";
      }
    }
  }
}

TEST(Syntax, UnsupportedConstructsAreReported) {
  Result<NodePtr> r = Parse("a\\Cb");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kErrUnsupported);
}

// Parse alone (without RE2 in front) never turns a count RE2 refuses into a huge tree.
TEST(Syntax, RepetitionCountsOverTheLimitAreRefused) {
  for (const char* p : {"a{1001}", "a{0,1001}", "a{999999999}", "a{3,2}"}) {
    Result<NodePtr> r = Parse(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().Message(), "bad repetition operator at offset 1") << p;
  }
  Result<NodePtr> literal = Parse("a{01}");
  ASSERT_THAT(literal, IsOk());
  EXPECT_EQ(ToString(**literal), "a\\{01\\}");
}

TEST(Optimize, WrittenOutDigitRunsEqualCountedOnes) {
  auto optimized = [](const char* p) { return detail::Optimize(*Parse(p)); };
  NodePtr a = optimized("^\\d\\d\\d\\d-\\d\\d");
  NodePtr b = optimized("^\\d{4}-\\d{2}");
  EXPECT_TRUE(StructEqual(*a, *b)) << ToString(*a) << " vs " << ToString(*b);
  ASSERT_EQ(a->op, Op::kConcat);
  ASSERT_EQ(a->sub.size(), 4u);
  EXPECT_TRUE(a->sub[1]->IsRepetitionOfNode());
  EXPECT_EQ(a->sub[1]->sub.size(), 4u);
  EXPECT_EQ(a->sub[3]->sub.size(), 2u);

  // Odd runs and a trailing part that takes part in no merge are kept whole.
  NodePtr c = optimized("x\\d\\d\\d\\d\\dy");
  EXPECT_EQ(ToString(*c), "x[0-9]{5}y");
  NodePtr d = optimized("(a)(a)b");
  EXPECT_EQ(ToString(*d), "a{2}b");
  NodePtr e = optimized("(?:\\d{2}){3}");
  EXPECT_EQ(ToString(*e), "[0-9]{6}");
  NodePtr f = optimized("^(.*)abc");
  EXPECT_EQ(ToString(*f), "abc");
}

}  // namespace
}  // namespace qx::util::match::syntax
