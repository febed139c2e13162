#include "framework/lib/conftree/yaml/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/lib/conftree/yaml/event_text.h"
#include "framework/lib/conftree/yaml/limits.h"

namespace qx::conftree::yaml {
namespace {

// The events of `input` joined by blanks, or the events and "ERROR <message>".
std::string JoinedEvents(std::string_view input) {
  bool ok = false;
  std::string text = EventStream(input, &ok);
  std::string out;
  for (char c : text) out += c == '\n' ? ' ' : c;
  if (!out.empty()) out.pop_back();
  return out;
}

std::string Message(std::string_view input) {
  Parser parser(input);
  Event event;
  while (parser.Next(event) && event.type != EventType::kStreamEnd) {
  }
  return parser.problem().Message();
}

TEST(ParserTest, Documents) {
  EXPECT_EQ(JoinedEvents(""), "+STR -STR");
  EXPECT_EQ(JoinedEvents("---"), "+STR +DOC --- =VAL : -DOC -STR");
  EXPECT_EQ(JoinedEvents("%YAML 1.1\n--- a\n"), "+STR +DOC --- =VAL :a -DOC -STR");
  EXPECT_EQ(JoinedEvents("a\n...\n...\n--- b\n"),
            "+STR +DOC =VAL :a -DOC ... +DOC --- =VAL :b -DOC -STR");
  EXPECT_EQ(JoinedEvents("a\n...\nb\n"),
            "+STR +DOC =VAL :a -DOC ... ERROR: line 2: did not find expected <document start>");
}

TEST(ParserTest, Tags) {
  EXPECT_EQ(JoinedEvents("!!int 1"), "+STR +DOC =VAL <tag:yaml.org,2002:int> :1 -DOC -STR");
  EXPECT_EQ(JoinedEvents("! a"), "+STR +DOC =VAL <!> :a -DOC -STR");
  EXPECT_EQ(JoinedEvents("%TAG !! tag:x.org,1:\n--- !!a b"),
            "+STR +DOC --- =VAL <tag:x.org,1:a> :b -DOC -STR");
  EXPECT_EQ(JoinedEvents("%TAG !e! tag:e,1:\n--- !e!x [a]"),
            "+STR +DOC --- +SEQ [] <tag:e,1:x> =VAL :a -SEQ -DOC -STR");
  // Directives are for their own document only.
  EXPECT_EQ(JoinedEvents("%TAG !e! tag:e,1:\n--- a\n...\n--- !e!x b"),
            "+STR +DOC --- =VAL :a -DOC ... +DOC --- ERROR: line 3: found undefined tag handle");
  // A lone '!' leaves the scalar plain-implicit; a quoted scalar is quoted-implicit.
  Parser parser("- ! 'a'\n- 'b'\n");
  Event e;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(parser.Next(e));
  EXPECT_TRUE(e.implicit);
  EXPECT_FALSE(e.quoted_implicit);
  ASSERT_TRUE(parser.Next(e));
  EXPECT_FALSE(e.implicit);
  EXPECT_TRUE(e.quoted_implicit);
}

TEST(ParserTest, Collections) {
  EXPECT_EQ(JoinedEvents("[a, b,]"), "+STR +DOC +SEQ [] =VAL :a =VAL :b -SEQ -DOC -STR");
  EXPECT_EQ(JoinedEvents("{a, b: c}"),
            "+STR +DOC +MAP {} =VAL :a =VAL : =VAL :b =VAL :c -MAP -DOC -STR");
  EXPECT_EQ(JoinedEvents("[a: b]"),
            "+STR +DOC +SEQ [] +MAP {} =VAL :a =VAL :b -MAP -SEQ -DOC -STR");
  EXPECT_EQ(JoinedEvents("k:\n- a\n- b\n"),
            "+STR +DOC +MAP =VAL :k +SEQ =VAL :a =VAL :b -SEQ -MAP -DOC -STR");
  EXPECT_EQ(JoinedEvents("a: &x\nb: 1\n"),
            "+STR +DOC +MAP =VAL :a =VAL &x : =VAL :b =VAL :1 -MAP -DOC -STR");
  EXPECT_EQ(JoinedEvents("? a\n"), "+STR +DOC +MAP =VAL :a =VAL : -MAP -DOC -STR");
  EXPECT_EQ(JoinedEvents("- *a\n- &b !!str c\n"),
            "+STR +DOC +SEQ =ALI *a =VAL &b <tag:yaml.org,2002:str> :c -SEQ -DOC -STR");
}

TEST(ParserTest, Messages) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"%YAML 1.2\n---\n", "found incompatible YAML document"},
      {"%YAML 2.0\n---\n", "found incompatible YAML document"},
      {"%YAML 1.1\n%YAML 1.1\n---\n", "line 1: found duplicate %YAML directive"},
      {"%TAG !a! x\n%TAG !a! y\n---\n", "line 1: found duplicate %TAG directive"},
      {"%YAML 1.1\nfoo\n", "line 1: did not find expected <document start>"},
      {"!x!y z", "found undefined tag handle"},
      {"a:\n  b: 1\n  !x!y c: 2\n", "line 2: found undefined tag handle"},
      {"- a\nb: c\n", "line 1: did not find expected '-' indicator"},
      {"a: 1\n- b\n", "line 1: did not find expected key"},
      {"['a' b]", "did not find expected ',' or ']'"},
      {"{'a' b}", "did not find expected ',' or '}'"},
      {"a:\n  - [x,\n  'y'\n  'z']\n", "line 3: did not find expected ',' or ']'"},
      {"[}]", "did not find expected node content"},
      {"a: ]", "did not find expected node content"},
      // Scanner failures: the line of the problem, counted from 0, none on the first line.
      {"a: 1\nb: 2\nc: d: e\n", "line 2: mapping values are not allowed in this context"},
      {"a: b: c", "mapping values are not allowed in this context"},
      // A problem on line 0 takes the line of its context (the key's start here is line 0
      // too, so no prefix).
      {"\"abc", "found unexpected end of stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.input), c.message) << c.input;
}

TEST(ParserTest, ProblemLineFallsBackToContext) {
  Problem p;
  p.kind = ErrorKind::kParser;
  p.problem = "x";
  p.context_mark.line = 4;
  EXPECT_EQ(p.Message(), "line 4: x");
  p.problem_mark.line = 2;
  EXPECT_EQ(p.Message(), "line 2: x");
  p.problem.clear();
  EXPECT_EQ(p.Message(), "unknown problem parsing YAML content");
}

TEST(ParserTest, NestingDepthIsBounded) {
  const std::string limit = "exceeded maximum nesting depth of " + std::to_string(kMaxDepth);
  const auto deep = [](int64_t n, const char* open, const char* close) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += open;
    for (int64_t i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_EQ(Message(deep(kMaxDepth, "[", "]")), "unknown problem parsing YAML content");
  EXPECT_EQ(Message(deep(kMaxDepth + 1, "[", "]")), limit);
  EXPECT_EQ(Message(deep(kMaxDepth + 1, "{a: ", "}")), limit);
  // A million open brackets end at the limit without reading the rest.
  EXPECT_EQ(Message(std::string(1000000, '[')), limit);
  std::string block;
  for (int64_t i = 0; i <= kMaxDepth; ++i) block += std::string(i, ' ') + "- \n";
  EXPECT_TRUE(Message(block).ends_with(limit)) << Message(block);
}

}  // namespace
}  // namespace qx::conftree::yaml
