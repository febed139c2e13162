#include "compiler/src/parser/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::compiler {
namespace {

std::string Tree(const Expression& e);

std::string Entries(const std::vector<ObjectEntry>& entries) {
  std::string out;
  for (const ObjectEntry& entry : entries) {
    if (!out.empty()) out += " ";
    for (size_t i = 0; i < entry.path.size(); ++i) {
      const KeySegment& k = entry.path[i];
      if (i > 0) out += ".";
      out += k.kind == KeySegmentKind::kInteger  ? "#" + std::to_string(k.integer)
             : k.kind == KeySegmentKind::kString ? "'" + k.text + "'"
                                                 : k.text;
    }
    out += "=" + Tree(*entry.value);
  }
  return out;
}

std::string Children(const Expression& e) {
  std::string out;
  for (const ExpressionPtr& c : e.children) out += " " + Tree(*c);
  return out;
}

// A tree as an S-expression with the node's span: (kind@start-end ...).
std::string Tree(const Expression& e) {
  const std::string span = "@" + std::to_string(e.span.start) + "-" + std::to_string(e.span.end);
  switch (e.kind) {
    case ExpressionKind::kArray:
      return "(array" + span + Children(e) + ")";
    case ExpressionKind::kTuple:
      return "(tuple" + span + Children(e) + ")";
    case ExpressionKind::kGroup:
      return "(group" + span + Children(e) + ")";
    case ExpressionKind::kObject:
      return "(object" + span + " " + Entries(e.entries) + ")";
    case ExpressionKind::kBinary:
      return std::string("(") + (e.binary_op == BinaryOperator::kAnd ? "and" : "or") + span +
             Children(e) + ")";
    case ExpressionKind::kPrefix: {
      static const char* const kOps[] = {"==", ">=", ">", "<=", "<", "-", "not"};
      return std::string("(") + kOps[static_cast<int>(e.prefix_op)] + span + Children(e) + ")";
    }
    case ExpressionKind::kFunctionCall:
      return "(call " + e.name + span + Children(e) + ")";
    case ExpressionKind::kLiteral:
      switch (e.literal) {
        case LiteralKind::kBoolean:
          return e.boolean ? "true" : "false";
        case LiteralKind::kNull:
          return "null";
        case LiteralKind::kInteger:
          return std::to_string(e.integer);
        case LiteralKind::kFloat:
          return "f" + std::to_string(e.number);
        case LiteralKind::kString:
          return "'" + e.text + "'";
        case LiteralKind::kRegex:
          return "/" + e.text + "/";
      }
  }
  return "?";
}

// The section as "status | body" or "entries: ...", or "error <message>@s-e ...".
std::string Section(std::string_view text) {
  AssertionSection section;
  std::vector<Diagnostic> diags;
  if (!ParseAssertionSection(text, &section, &diags)) {
    std::string out = "error";
    for (const Diagnostic& d : diags) {
      out +=
          " " + d.message + "@" + std::to_string(d.span.start) + "-" + std::to_string(d.span.end);
    }
    return out;
  }
  if (section.form == AssertionSection::Form::kEntries)
    return "entries: " + Entries(section.entries);
  return (section.status ? Tree(*section.status) : "-") + " | " +
         (section.body ? Tree(*section.body) : "-");
}

// An expression in an object body: the tree of the value of the entry `v`.
std::string EntryTree(std::string_view expr) {
  const std::string text = "{v: " + std::string(expr) + "}";
  const std::string s = Section(text);
  const std::string prefix = "- | (object@0-" + std::to_string(text.size()) + " v=";
  if (s.rfind(prefix, 0) != 0) return s;
  return s.substr(prefix.size(), s.size() - prefix.size() - 1);
}

TEST(ParserTest, AssertionSections) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", "- | -"},
      {" // no checks yet\n", "- | -"},
      {" 200\n", "200 | -"},
      {" 200 [1]", "200 | (array@5-8 1)"},
      {" {a: 1}\n", "- | (object@1-7 a=1)"},
      {" 200 {a.b.0: 1, 'c d': 2,}\n", "200 | (object@5-26 a.b.#0=1 'c d'=2)"},
      {"a: 1,\nb: 2,\n", "entries: a=1 b=2"},
      {"'x': 1", "entries: 'x'=1"},
      {"content-type: 1", "entries: content-type=1"},
      // Escapes in string keys: the key is the decoded text, short or long.
      {"'it\\'s': 1", "entries: 'it's'=1"},
      {" {'a\\tb': 1, 'a long key with a \\\"quote\\\" in it': 2}",
       "- | (object@1-52 'a\tb'=1 'a long key with a \"quote\" in it'=2)"},
      {"not: 1, and.or: 2", "entries: not=1 and.or=2"},
      // Errors and their spans.
      {" -200", "error expected literal-integer or `{..}` or identifier or literal-string@1-2"},
      {" [1]", "error expected literal-integer or `{..}` or identifier or literal-string@1-2"},
      {" 200 300", "error expected EOF@5-8"},
      {" 200 {a: 1} or {}", "error expected EOF@12-14"},
      {" 200 [1, 2", "error expected `]`@9-10"},
      {" 200 {a:\n", "error expected expression@9-9"},
      {"a: 1\nb: 2\n", "error expected `,`@5-6"},
      {"a.0.5: 1", "error expected literal-integer or identifier or literal-string@2-5"},
      {"a 1", "error expected `:`@2-3"},
      {" {a: 'x\\q'}", "error invalid escape character@7-9"},
      {" {a: 'x\\q\\z",
       "error invalid escape character@7-9 invalid escape character@9-11 "
       "unterminated string@5-11"},
      {" {a: /x", "error unterminated regular expression@5-7"},
      {" {a: 1e}", "error missing exponent@5-7"},
      {" {a: 9223372036854775808}", "error invalid integer@5-24"},
      {" 9223372036854775808", "error invalid integer@1-20"},
      {"9223372036854775808: 1", "error invalid integer@0-19"},
      {"'a\\q': 1", "error invalid escape character@2-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Section(c.text), c.want) << c.text;
}

TEST(ParserTest, Expressions) {
  const struct {
    std::string_view expr;
    std::string_view want;
  } cases[] = {
      {"true", "true"},
      {"null", "null"},
      {"9223372036854775807", "9223372036854775807"},
      {"2.5E-3", "f0.002500"},
      {"'it\\'s'", "'it's'"},
      {"/a\\/b/", "/a/b/"},
      {"/a\\d/", "/a\\d/"},
      {"== 5", "(==@4-8 5)"},
      {">=5", "(>=@4-7 5)"},
      {"<= 5", "(<=@4-8 5)"},
      {"< 5", "(<@4-7 5)"},
      {"> 5", "(>@4-7 5)"},
      {"- - 1", "(-@4-9 (-@6-9 1))"},
      {"-(1)", "(-@4-8 (group@5-8 1))"},
      {"not >= 5 or == 3", "(or@4-20 (not@4-12 (>=@8-12 5)) (==@16-20 3))"},
      {"()", "(tuple@4-6)"},
      {"(1)", "(group@4-7 1)"},
      {"(1,)", "(tuple@4-8 1)"},
      {"(1, 2)", "(tuple@4-10 1 2)"},
      {"[1, [2,],]", "(array@4-14 1 (array@8-12 2))"},
      {"len(3,)", "(call len@4-11 3)"},
      {"f()", "(call f@4-7)"},
      {"and(1)", "(call and@4-10 1)"},
      // Grouping of operator chains.
      {"1 or 2 or 3", "(or@4-15 (or@4-10 1 2) 3)"},
      {"1 and 2 or 3 and 4", "(or@4-22 (and@4-11 1 2) (and@15-22 3 4))"},
      {"1 or 2 and 3 or 4", "(or@4-21 1 (or@9-21 (and@9-16 2 3) 4))"},
      {">= 1 and < 10", "(and@4-17 (>=@4-8 1) (<@13-17 10))"},
      // Errors.
      {"> = 5", "error expected expression@6-7"},
      {"True", "error expected `(..)`@8-9"},
      {"f 1", "error expected `(..)`@6-7"},
      {"(1 2)", "error expected `)`@7-8"},
      {"[1 2]", "error expected `,`@7-8"},
      {"{a 1}", "error expected `:`@7-8"},
      {"=", "error expected expression@4-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(EntryTree(c.expr), c.want) << c.expr;
}

TEST(ParserTest, HeaderIsEntriesToTheEnd) {
  std::vector<ObjectEntry> entries;
  std::vector<Diagnostic> diags;
  ASSERT_TRUE(ParseHeader(" runner: {total_rounds: 1}\n", &entries, &diags));
  EXPECT_EQ(Entries(entries), "runner=(object@9-26 total_rounds=1)");
  entries.clear();
  ASSERT_FALSE(ParseHeader(" 1: 2 }\n", &entries, &diags));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].message, "expected `,`");
  ASSERT_FALSE(ParseHeader("{a: 1}", &entries, &diags));
  EXPECT_EQ(diags[0].message, "expected literal-integer or identifier or literal-string");
}

TEST(ParserTest, DeepNestingFailsAtTheLimit) {
  const auto nested = [](const std::string& open, const std::string& close, size_t n) {
    std::string s = "{v: ";
    for (size_t i = 0; i < n; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < n; ++i) s += close;
    return s + "}";
  };
  // The object itself is one level.
  EXPECT_EQ(Section(nested("[", "]", kMaxNesting - 2)).rfind("- | (object", 0), 0u);
  for (const auto& [open, close] :
       {std::pair{"[", "]"}, {"(", ")"}, {"{a: ", "}"}, {"- ", ""}, {"not ", ""}, {"f(", ")"}}) {
    for (const size_t n : {size_t{kMaxNesting}, size_t{100000}}) {
      const std::string s = Section(nested(open, close, n));
      EXPECT_EQ(s.rfind("error " + std::string(kNestingMessage), 0), 0u) << open << n << s;
    }
  }
  // Chains nest too: each operator adds a level.
  std::string chain = "{v: 1";
  for (int i = 0; i < 100000; ++i) chain += " or 1";
  EXPECT_EQ(Section(chain + "}").rfind("error " + std::string(kNestingMessage), 0), 0u);
  std::string ok = "{v: 1";
  for (uint32_t i = 0; i + 3 < kMaxNesting; ++i) ok += " or 1";
  EXPECT_EQ(Section(ok + "}").rfind("- | (object", 0), 0u);
}

}  // namespace
}  // namespace qx::compiler
