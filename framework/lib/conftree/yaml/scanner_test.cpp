#include "framework/lib/conftree/yaml/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::conftree::yaml {
namespace {

// The token kinds of `input` by number, with scalar, anchor and tag texts: "21:a" etc.
std::string Tokens(std::string_view input) {
  Scanner scanner(input);
  std::string out;
  while (Token* t = scanner.Peek()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(t->type));
    if (t->type == TokenType::kScalar || t->type == TokenType::kAnchor ||
        t->type == TokenType::kAlias) {
      out += ":" + t->value;
    } else if (t->type == TokenType::kTag) {
      out += ":" + t->value + "|" + t->suffix;
    }
    const bool end = t->type == TokenType::kStreamEnd;
    scanner.Consume();
    if (end) break;
  }
  if (scanner.problem().failed()) out += " ERROR " + scanner.problem().problem;
  return out;
}

TEST(ScannerTest, SimpleKeysGetKeyAndBlockStartTokens) {
  // stream start, block mapping start, key, scalar, value, scalar, block end, stream end
  EXPECT_EQ(Tokens("a: b"), "1 8 16 21:a 17 21:b 9 2");
  // The flow mapping itself is the key.
  EXPECT_EQ(Tokens("{x: y}: z"), "1 8 16 12 16 21:x 17 21:y 13 17 21:z 9 2");
  // A key at the block indentation that never meets its ':' is an error.
  EXPECT_EQ(Tokens("a: 1\nb\n"), "1 8 16 21:a 17 21:1 ERROR could not find expected ':'");
  // An indentless sequence is the key's value: no block sequence start.
  EXPECT_EQ(Tokens("k:\n- a\n"), "1 8 16 21:k 17 14 21:a 9 2");
}

TEST(ScannerTest, TokensStayInOrderOverALongQueue) {
  // Key tokens inserted behind queued ones (the mapping's start two places back, a flow
  // sequence's key three) long after the queue's first slots were consumed and reused.
  std::string input;
  std::string want = "1";
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    input += "a" + n + ": {k" + n + ": v" + n + ", [s" + n + "]: t}\n";
    want += std::string(i == 0 ? " 8" : "") + " 16 21:a" + n + " 17 12 16 21:k" + n + " 17 21:v" +
            n + " 15 16 10 21:s" + n + " 11 17 21:t 13";
  }
  EXPECT_EQ(Tokens(input), want + " 9 2");
}

TEST(ScannerTest, SimpleKeyLengthLimit) {
  const std::string long_key(1030, 'k');
  EXPECT_EQ(Tokens("a: 1\n" + long_key + ": v\n"),
            "1 8 16 21:a 17 21:1 ERROR could not find expected ':'");
  const std::string short_key(1000, 'k');
  EXPECT_EQ(Tokens(short_key + ": v"), "1 8 16 21:" + short_key + " 17 21:v 9 2");
}

TEST(ScannerTest, Tags) {
  EXPECT_EQ(Tokens("! a"), "1 20:|! 21:a 2");
  EXPECT_EQ(Tokens("!!int 1"), "1 20:!!|int 21:1 2");
  EXPECT_EQ(Tokens("!local x"), "1 20:!|local 21:x 2");
  EXPECT_EQ(Tokens("!e!tag%21 x"), "1 20:!e!|tag! 21:x 2");
  EXPECT_EQ(Tokens("!<tag:x,2000:y> z"), "1 20:|tag:x,2000:y 21:z 2");
  EXPECT_EQ(Tokens("!%C3%A9 z"), "1 20:!|\xC3\xA9 21:z 2");
}

TEST(ScannerTest, Scalars) {
  // Escapes of double quotes; two single quotes are one.
  EXPECT_EQ(Tokens(R"("\x41\u00e9\U0001F600" 'it''s')"),
            "1 21:A\xC3\xA9\xF0\x9F\x98\x80 21:it's 2");
  // Folding: one break is a space, two are one line feed; a trailing backslash joins.
  EXPECT_EQ(Tokens("\"a\n  b\n\n  c\\\n  d\""),
            "1 21:a b\nc"
            "d 2");
  // Chomping of a literal scalar.
  EXPECT_EQ(Tokens("|-\n a\n\n"), "1 21:a 2");
  EXPECT_EQ(Tokens("|\n a\n\n"), "1 21:a\n 2");
  EXPECT_EQ(Tokens("|+\n a\n\n"), "1 21:a\n\n 2");
  // Folded: a and b joined, an empty line gives one line feed.
  EXPECT_EQ(Tokens(">\n a\n b\n\n c\n"), "1 21:a b\nc\n 2");
  // More indented lines keep their breaks.
  EXPECT_EQ(Tokens(">\n a\n   b\n c\n"), "1 21:a\n  b\nc\n 2");
  EXPECT_EQ(Tokens("|2\n   a\n"), "1 21: a\n 2");
  // A plain scalar over two lines.
  EXPECT_EQ(Tokens("a\n b"), "1 21:a b 2");
  // A colon inside a word is text in the block context.
  EXPECT_EQ(Tokens("a:b"), "1 21:a:b 2");
  EXPECT_EQ(Tokens("url: http://h:80/x?a=b:c"), "1 8 16 21:url 17 21:http://h:80/x?a=b:c 9 2");
  // Blanks inside a line stay; the indentation after a break goes.
  EXPECT_EQ(Tokens("a   b\n    c  d"), "1 21:a   b c  d 2");
}

// A long plain word is taken many bytes at a time: whatever ends it, fails it or only looks
// like it would must count wherever it falls in the word.
TEST(ScannerTest, PlainWordsAtEveryPositionOfTheirStop) {
  for (size_t at = 1; at < 60; ++at) {
    SCOPED_TRACE(at);
    const std::string head(at, 'h');
    const std::string tail(60 - at, 't');
    struct Case {
      std::string input;
      std::string want;
    };
    const Case cases[] = {
        {head + ":" + tail, "1 21:" + head + ":" + tail + " 2"},
        {head + ": " + tail, "1 8 16 21:" + head + " 17 21:" + tail + " 9 2"},
        {head + " #" + tail, "1 21:" + head + " 2"},
        {head + "#" + tail, "1 21:" + head + "#" + tail + " 2"},
        {head + "\t" + tail, "1 21:" + head + "\t" + tail + " 2"},
        {head + "\xC3\xA9" + tail, "1 21:" + head + "\xC3\xA9" + tail + " 2"},
        {head + "\n" + tail, "1 21:" + head + " " + tail + " 2"},
        {head + "[]{}?," + tail, "1 21:" + head + "[]{}?," + tail + " 2"},
        {"[" + head + "," + tail + "]", "1 10 21:" + head + " 15 21:" + tail + " 11 2"},
        {"[" + head + "]", "1 10 21:" + head + " 11 2"},
        {"{" + head + ": " + tail + "}", "1 12 16 21:" + head + " 17 21:" + tail + " 13 2"},
        {"[" + head + ":" + tail + "]", "1 ERROR found unexpected ':'"},
        {head + "\x7F" + tail, "1 ERROR control characters are not allowed"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.input), c.want) << c.input;
  }
}

TEST(ScannerTest, Anchors) {
  EXPECT_EQ(Tokens("&a-1_b x"), "1 19:a-1_b 21:x 2");
  EXPECT_EQ(Tokens("[*a, *b]"), "1 10 18:a 15 18:b 11 2");
}

TEST(ScannerTest, Problems) {
  struct Case {
    const char* input;
    const char* problem;
    const char* context;
  };
  const Case cases[] = {
      {"a:\n\tb: 1", "found character that cannot start any token",
       "while scanning for the next token"},
      {"@", "found character that cannot start any token", "while scanning for the next token"},
      {"`x`", "found character that cannot start any token", "while scanning for the next token"},
      {"[a, |]", "found character that cannot start any token",
       "while scanning for the next token"},
      {"a: b: c", "mapping values are not allowed in this context", ""},
      {"a: - b", "block sequence entries are not allowed in this context", ""},
      {"a: ? b", "mapping keys are not allowed in this context", ""},
      {"%", "could not find expected directive name", "while scanning a directive"},
      {"%YAML! 1.1", "found unexpected non-alphabetical character", "while scanning a directive"},
      {"%FOO 1", "found unknown directive name", "while scanning a directive"},
      {"%YAML 1.1 x", "did not find expected comment or line break", "while scanning a directive"},
      {"%YAML 100.1", "found extremely long version number", "while scanning a %YAML directive"},
      {"%YAML x", "did not find expected version number", "while scanning a %YAML directive"},
      {"%YAML 1x", "did not find expected digit or '.' character",
       "while scanning a %YAML directive"},
      {"%TAG x y", "did not find expected '!'", "while parsing a %TAG directive"},
      {"%TAG !a y", "did not find expected '!'", "while parsing a %TAG directive"},
      {"%TAG !a!y", "did not find expected whitespace", "while scanning a %TAG directive"},
      {"%TAG !a! ", "did not find expected tag URI", "while parsing a %TAG directive"},
      {"%TAG !a! x{", "did not find expected whitespace or line break",
       "while scanning a %TAG directive"},
      {"!<> a", "did not find expected tag URI", "while parsing a tag"},
      {"!<a b", "did not find the expected '>'", "while scanning a tag"},
      {"!!{ a", "did not find expected tag URI", "while parsing a tag"},
      {"!a{ a", "did not find expected whitespace or line break", "while scanning a tag"},
      {"!a%zz a", "did not find URI escaped octet", "while parsing a tag"},
      {"!a%FF a", "found an incorrect leading UTF-8 octet", "while parsing a tag"},
      {"!a%C3%41 a", "found an incorrect trailing UTF-8 octet", "while parsing a tag"},
      {"&[a]", "did not find expected alphabetic or numeric character", "while scanning an anchor"},
      {"*", "did not find expected alphabetic or numeric character", "while scanning an alias"},
      {"|0\n a", "found an indentation indicator equal to 0", "while scanning a block scalar"},
      {"|x", "did not find expected comment or line break", "while scanning a block scalar"},
      {"a: |\n \tb", "found a tab character where an indentation space is expected",
       "while scanning a block scalar"},
      {"'a\n---\n'", "found unexpected document indicator", "while scanning a quoted scalar"},
      {"\"abc", "found unexpected end of stream", "while scanning a quoted scalar"},
      {R"("a\/b")", "found unknown escape character", "while parsing a quoted scalar"},
      {R"("\xZZ")", "did not find expected hexdecimal number", "while parsing a quoted scalar"},
      {R"("\uD800")", "found invalid Unicode character escape code",
       "while parsing a quoted scalar"},
      {"[a:b]", "found unexpected ':'", "while scanning a plain scalar"},
      {"a: b\n\tc", "found a tab character that violate indentation",
       "while scanning a plain scalar"},
  };
  for (const Case& c : cases) {
    const std::string tokens = Tokens(c.input);
    EXPECT_TRUE(tokens.ends_with(std::string(" ERROR ") + c.problem))
        << c.input << " -> " << tokens;
    Scanner scanner(c.input);
    while (Token* t = scanner.Peek()) {
      if (t->type == TokenType::kStreamEnd) break;
      scanner.Consume();
    }
    EXPECT_EQ(scanner.problem().context, c.context) << c.input;
    EXPECT_EQ(scanner.problem().kind, ErrorKind::kScanner) << c.input;
  }
}

}  // namespace
}  // namespace qx::conftree::yaml
