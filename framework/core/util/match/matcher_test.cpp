#include "framework/core/util/match/matcher.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/matchers.h"

namespace qx::util::match {
namespace {

using ::qx::testing::IsOk;

struct ShapeCase {
  const char* pattern;
  const char* form;  // nullptr: a full expression
  std::vector<std::pair<const char*, bool>> texts;
};

TEST(Compile, ChoosesShapeAndAnswers) {
  const ShapeCase kCases[] = {
      {"error", "<substring 'error'>", {{"an error!", true}, {"erro", false}}},
      {"(?i)error", nullptr, {{"ERROR", true}, {"eror", false}}},
      {"^ok$", "<string 'ok'>", {{"ok", true}, {"ok\n", false}, {"okay", false}}},
      {"foo|bar", "<alt substring 'foo,bar'>", {{"xbarx", true}, {"fo", false}}},
      {"^(foo|bar)$", "<one of 'foo,bar'>", {{"bar", true}, {"barx", false}}},
      {"^GET", "<prefix string 'GET'>", {{"GET /", true}, {" GET", false}}},
      {"^(GET|POST)", "<alt prefix string 'GET,POST'>", {{"POST /", true}, {"PUT", false}}},
      {"^$", "<empty>", {{"", true}, {"\n", false}}},
      {"^\\s*$", "<empty whitespace>", {{" \t\r\n\f", true}, {"", true}, {"\v", false}}},
      {".*", "<any>", {{"", true}, {"a\nb", true}}},
      {"^.*$", "<any>", {{"a\nb", true}}},
      {"a+b", nullptr, {{"xaab", true}, {"b", false}}},
      {"^\\d{4}-\\d{2}-\\d{2}",
       "<prefix num date>",
       {{"2024-01-31T00:00", true},
        {"2024/01/31", false},
        {"2024-0a-31", false},
        {"2024-01-3", false}}},
      {"^\\d\\d\\d\\d-\\d\\d-\\d\\d",
       "<prefix num date>",
       {{"2024-01-31", true}, {"2024-01-3x", false}, {"2024-01-31x", true}}},
      {"^log-\\d{4}\\.\\d{2}",
       "<prefix num date>",
       {{"log-2024.01", true}, {"log-2024x01", false}, {"log-202.011", false}}},
      {"^v\\d{2}x", "<prefix num date>", {{"v12x", true}, {"v12y", false}, {"v1x", false}}},
      {"^\\d+", nullptr, {{"1", true}, {"a1", false}}},
      {".*error.*", "<substring 'error'>", {{"x\nerror", true}}},
      {"^.*error", "<substring 'error'>", {{"x\nerror", true}, {"err", false}}},
      {"foo.*$", "<substring 'foo'>", {{"foo\nx", true}}},
      {"(?:(ab))", "<substring 'ab'>", {{"xaby", true}}},
  };
  for (const ShapeCase& c : kCases) {
    SCOPED_TRACE(c.pattern);
    Result<Matcher> m = Compile(c.pattern);
    ASSERT_THAT(m, IsOk());
    if (c.form == nullptr) {
      EXPECT_EQ(m->Kind(), MatcherKind::kRegexp) << m->String();
    } else {
      EXPECT_EQ(m->String(), c.form);
    }
    for (const auto& [text, want] : c.texts) {
      EXPECT_EQ(m->MatchString(text), want) << "text " << text;
      std::string_view t(text);
      EXPECT_EQ(m->Match({reinterpret_cast<const uint8_t*>(t.data()), t.size()}), want);
    }
  }
}

// Patterns whose leading "^.*" or trailing ".*$" the compiler trims: their reference answer is
// RE2's with "." matching a line feed, on texts that are UTF-8 (RE2's "." never matches a byte
// that is not).
bool TrimsDotStar(std::string_view p) {
  return p == ".*error.*" || p == "^.*error" || p == "foo.*$" || p == "^.*$" || p == "^.*";
}

TEST(Compile, AgreesWithRe2OverCorpus) {
  const std::vector<std::string> patterns = {
      "error",
      "(?i)error",
      "^ok$",
      "foo|bar",
      "^(foo|bar)$",
      "^GET",
      "^(GET|POST)",
      "^$",
      "^\\s*$",
      ".*",
      "^.*$",
      "^.*",
      "a+b",
      "^\\d{4}-\\d{2}-\\d{2}",
      "^\\d\\d\\d\\d-\\d\\d-\\d\\d",
      "^log-\\d{4}\\.\\d{2}",
      "^\\d+",
      ".*error.*",
      "^.*error",
      "foo.*$",
      "ab*c",
      "a{2,4}",
      "(ab){2}",
      "\\d{3}",
      "x\\d\\d\\d",
      "x\\d\\d\\dy",
      "\\d\\d\\d\\d\\d",
      "[a-c]+",
      "[^a-c]",
      "[^\\n]x",
      "\\bword\\b",
      "\\Bor\\B",
      "(?m)^line$",
      "(?m)^b",
      "(?s)a.b",
      "a.b",
      "\\Qa.b\\E",
      "\\Qa+",
      "\\x41\\x{42}",
      "\\101",
      "[[:alpha:]]+",
      "[[:^digit:]]",
      "\\pL+",
      "\\p{Greek}",
      "[\\p{Lu}0-9]",
      "(?i)[a-z]+",
      "(?i:AB)c",
      "a|",
      "|a",
      "(a|b)*c",
      "a*?b",
      "(?U)a+b",
      "x{0}y",
      "x{1}",
      "x{2,}",
      "(?:\\d{2}){2}",
      "(\\d\\d){2}-",
      "日本",
      "é+",
      "[é-ë]",
      "^\\d{4}x",
      "^v\\d{2}",
      "a\\.b",
      "\\$\\^",
      "[.]",
      "[]a]",
      "[^]a]",
      "[a-]",
      "\\t\\n",
      "\\C",
      "(?P<name>ab)c",
      "a{,2}",
      "a{2",
      "\\\\",
      "(?i)\\d",
      "^a$|^b$",
      "ab$",
      "^ab",
      "^(ab|cd)",
      "(ab|cd)$",
      "^\\s*",
      "\\S+",
      "\\W",
      "[\\d\\s]",
      "\\z",
      "\\A",
      "^",
      "$",
      "",
      "(?:)",
      "(a)(a)",
      "aa|a",
      "^(\\d{2})(\\d{2})",
      "\\d{2}\\d{2}",
      "a*a*",
      "(?i)é",
      "[^\\x00-\\x{10FFFF}]",
      "\\0",
      "[\\x00-\\x{10FFFF}]",
      "a{3}a",
      "aaa",
      "(?:a{2}){3}",
      "((a)){2}b",
      "x(?i)y",
      "(?-s:.)+",
      "^\\d{2}(?:-\\d{2})?$",
      "\\d{1,3}\\.\\d{1,3}",
      "[[:word:]]+",
      "(?m)$",
      "\\b",
      "a|b|c",
      "^(a|b|c)$",
      "^\\d-\\d",
      "^\\d{2}-",
      "^a\\d{2}",
      "^\\d\\d-\\d\\d",
      "^(ab|a|b)$",
      "^(0|1)",
      "[\\-]",
      "[a\\]]",
      "\\{\\}",
      "(?i)^GET",
      "^(?i)get",
      "x*",
      "(x+)+y",
  };
  const std::vector<std::string> texts = {
      "",
      "error",
      "ERROR",
      "an error here",
      "x\nerror",
      "ok",
      "ok\n",
      "okay",
      "foo",
      "xbarx",
      "GET /",
      "get /",
      "POST",
      "PUT",
      "  \t\n",
      " \v ",
      "a+b",
      "ab",
      "aab",
      "aaab",
      "2024-01-31T00:00",
      "2024/01/31",
      "2024-0a-31",
      "2024-01-3",
      "log-2024.01",
      "log-2024x01",
      "12345",
      "1234-",
      "123.45",
      "abc",
      "abbbc",
      "ababab",
      "word",
      "a word b",
      "sword",
      "line\nline",
      "a\nb",
      "a.b",
      "axb",
      "AB",
      "ABc",
      "日本語",
      "éé",
      "ê",
      "a{,2}",
      "a{2",
      "\\",
      "\t\n",
      "Ab1",
      "v12",
      "$^",
      "]",
      "-",
      "\xff\xfe",
      "Ωmega",
      "ΑΒΓ",
      "xxxy",
      "x123y",
      "abcd",
      "cd",
      "A",
      "B",
      "b",
      "\n",
      "foo\nbar",
      "x\x00y",
      "{}",
      "aaaaaa",
      "xyz",
      "xY",
      "2024-01",
      "12-34",
  };
  // Every short text over an alphabet that meets the patterns' literals, separators and line
  // breaks, beside the hand-picked ones.
  std::vector<std::string> all = texts;
  const std::string alphabet = "ab0-x\n ";
  std::vector<std::string> level = {""};
  for (int len = 1; len <= 3; ++len) {
    std::vector<std::string> next;
    for (const std::string& t : level) {
      for (char c : alphabet) next.push_back(t + c);
    }
    all.insert(all.end(), next.begin(), next.end());
    level = std::move(next);
  }
  RE2::Options opts;
  opts.set_log_errors(false);
  std::set<MatcherKind> kinds;
  int compared = 0;
  for (const std::string& p : patterns) {
    Result<Matcher> m = Compile(p);
    ASSERT_THAT(m, IsOk()) << p;
    kinds.insert(m->Kind());
    RE2 ref(TrimsDotStar(p) ? "(?s)" + p : p, opts);
    ASSERT_TRUE(ref.ok()) << p;
    for (const std::string& t : all) {
      if (TrimsDotStar(p) && t == "\xff\xfe") continue;
      ASSERT_EQ(m->MatchString(t), RE2::PartialMatch(t, ref))
          << "pattern " << p << " (" << m->String() << ") text '" << t << "'";
      ++compared;
    }
  }
  EXPECT_GT(compared, 50000);
  // The corpus reaches every shape.
  for (MatcherKind k : {MatcherKind::kSubstring, MatcherKind::kEquals, MatcherKind::kAltSubstring,
                        MatcherKind::kOneOf, MatcherKind::kPrefix, MatcherKind::kAltPrefix,
                        MatcherKind::kPrefixNumDate, MatcherKind::kEmptyString,
                        MatcherKind::kEmptyWhiteString, MatcherKind::kAny, MatcherKind::kRegexp}) {
    EXPECT_TRUE(kinds.count(k)) << static_cast<int>(k);
  }
}

TEST(Compile, InvalidPatternFailsWithParserError) {
  for (const char* p : {"a(b", "a**", "[a", "x{1001}", "\\1", "(?P=n)"}) {
    Result<Matcher> m = Compile(p);
    ASSERT_FALSE(m.has_value()) << p;
    EXPECT_FALSE(m.error().Message().empty());
  }
  EXPECT_EQ(Compile("a(b").error().Message(), "missing ): a(b");

  Matcher kept = CompileString("x");
  Error err = kept.Unpack("a(b");
  EXPECT_EQ(err.Message(), "missing ): a(b");
  EXPECT_EQ(kept.String(), "<substring 'x'>");
  ASSERT_THAT(kept.Unpack("^ok$"), IsOk());
  EXPECT_EQ(kept.String(), "<string 'ok'>");
}

// A '{' is a counted repetition exactly when RE2 reads one; otherwise it is a literal (leading
// zeros, ten digits, a missing lower bound), and a count RE2 refuses (over 1000, alone or
// nested) is refused. RE2 is the reference for every pattern of the table.
TEST(Compile, CountedRepetitionFollowsRe2) {
  const std::vector<std::string> patterns = {
      "a{01}",
      "a{00}",
      "a{0}",
      "a{1,02}",
      "a{1000000000}",
      "a{999999999}",
      "a{100000000}",
      "a{1000}",
      "a{1001}",
      "a{0,1001}",
      "a{1001,}",
      "a{,3}",
      "a{,}",
      "a{2,}",
      "a{2,1}",
      "a{",
      "a{1",
      "a{1,",
      "a{1,2",
      "a{x}",
      "{2}",
      "x{2}{3}",
      "a{2}{",
      "(a{10}){100}",
      "(a{10}){101}",
      "(a{2}){500}",
      "(a{2}){501}",
      "((a{10}){10}){10}",
      "((a{10}){10}){11}",
      "(a{0,2}){2,}",
      "\\d{01}",
      "^a{03}$",
      "(?:ab){1}{",
      "a{1}b{01}c",
      "a{0001,2}",
  };
  RE2::Options opts;
  opts.set_log_errors(false);
  for (const std::string& p : patterns) {
    RE2 ref(p, opts);
    Result<Matcher> m = Compile(p);
    if (!ref.ok()) {
      ASSERT_FALSE(m.has_value()) << p << " compiled as " << m->String();
      EXPECT_EQ(m.error().Message(), ref.error()) << p;
      continue;
    }
    ASSERT_THAT(m, IsOk()) << p;
    std::vector<std::string> texts = {"", "a{", "x{2}", "{2}", "ab", "abab", "abab{"};
    for (size_t n = 0; n <= 12; ++n) texts.push_back(std::string(n, 'a'));
    texts.push_back(p);
    texts.push_back("x" + p + "y");
    for (const std::string& t : texts) {
      EXPECT_EQ(m->MatchString(t), RE2::PartialMatch(t, ref))
          << "pattern " << p << " (" << m->String() << ") text '" << t.substr(0, 40) << "'";
    }
  }
  // The forms RE2 takes literally stay a plain substring, not a repetition.
  EXPECT_EQ(Compile("a{01}")->String(), "<substring 'a{01}'>");
  EXPECT_EQ(Compile("a{1000000000}")->String(), "<substring 'a{1000000000}'>");
}

TEST(CompileString, PlainText) {
  Matcher empty = CompileString("");
  EXPECT_EQ(empty.String(), "<empty>");
  EXPECT_TRUE(empty.MatchString(""));
  EXPECT_FALSE(empty.MatchString("x"));
  Matcher dot = CompileString("a.b");
  EXPECT_EQ(dot.String(), "<substring 'a.b'>");
  EXPECT_TRUE(dot.MatchString("xa.by"));
  EXPECT_FALSE(dot.MatchString("axb"));
  // An empty view with no storage at all (a missing value) matches no literal.
  EXPECT_FALSE(dot.MatchString(std::string_view()));
  Result<Matcher> alt = Compile("foo|bar");
  ASSERT_THAT(alt, IsOk());
  EXPECT_FALSE(alt->MatchString(std::string_view()));
  EXPECT_FALSE(Matcher().MatchString(""));
  EXPECT_EQ(Matcher().String(), "<nil>");
}

TEST(Matcher, AnyAndAllStrings) {
  Matcher m = CompileString("ok");
  value::Value mixed = value::List{5, "not", "is ok"};
  EXPECT_TRUE(m.MatchAnyString(mixed));
  EXPECT_FALSE(m.MatchAllStrings(mixed));
  EXPECT_FALSE(m.MatchAnyString(value::Value("ok")));
  EXPECT_TRUE(m.MatchAllStrings(value::Value("nope")));
  EXPECT_TRUE(m.MatchAllStrings(value::Value::NewList()));
  EXPECT_FALSE(m.MatchAnyString(value::Value::NewList()));
  EXPECT_TRUE(m.MatchAllStrings(value::List{1, "ok", "okay"}));
}

TEST(Matcher, SharedAcrossThreads) {
  Result<Matcher> m = Compile("^(a|b)\\d+$");
  ASSERT_TRUE(m.has_value());
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) hits[t] += m->MatchString(i % 2 ? "a123" : "c1");
    });
  }
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 1000);
}

}  // namespace
}  // namespace qx::util::match
