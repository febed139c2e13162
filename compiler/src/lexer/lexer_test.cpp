#include "compiler/src/lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::compiler {
namespace {

// Every token of `text` as "kind:start-end:text", diagnostics appended as "!message@s-e".
std::string Tokens(std::string_view text) {
  Lexer lexer(text);
  std::string out;
  for (;;) {
    const Token t = lexer.NextToken();
    if (!out.empty()) out += " ";
    out += std::to_string(static_cast<int>(t.kind)) + ":" + std::to_string(t.span.start) + "-" +
           std::to_string(t.span.end) + ":" + std::string(t.Text());
    for (const Diagnostic& d : t.diagnostics) {
      out +=
          "!" + d.message + "@" + std::to_string(d.span.start) + "-" + std::to_string(d.span.end);
    }
    if (t.kind == TokenKind::kEof) return out;
  }
}

TEST(LexerTest, TokenKindsSpansAndTexts) {
  const struct {
    std::string_view text;
    std::string_view tokens;
  } cases[] = {
      {"", "8:0-0:"},
      {" \t\r\n x", "0:0-5: \t\r\n  2:5-6:x 8:6-6:"},
      {"// c\n1", "1:0-5:// c\n 5:5-6:1 8:6-6:"},
      {"a-b_9 _x", "2:0-5:a-b_9 0:5-6:  2:6-8:_x 8:8-8:"},
      {"1. 1.x", "5:0-1:1 20:1-2:. 0:2-3:  5:3-4:1 20:4-5:. 2:5-6:x 8:6-6:"},
      {"1e5 2.5E-3 3.25", "6:0-3:1e5 0:3-4:  6:4-10:2.5E-3 0:10-11:  6:11-15:3.25 8:15-15:"},
      {"1e", "6:0-2:1e!missing exponent@0-2 8:2-2:"},
      {"1e+x", "6:0-3:1e+!missing exponent@0-3 2:3-4:x 8:4-4:"},
      {">=", "25:0-1:> 24:1-2:= 8:2-2:"},
      {"!#$%&()*+,-.:;<=>?@[\\]^`{|}~",
       "9:0-1:! 10:1-2:# 11:2-3:$ 12:3-4:% 13:4-5:& 14:5-6:( 15:6-7:) 16:7-8:* 17:8-9:+ "
       "18:9-10:, 19:10-11:- 20:11-12:. 21:12-13:: 22:13-14:; 23:14-15:< 24:15-16:= "
       "25:16-17:> 26:17-18:? 27:18-19:@ 28:19-20:[ 29:20-21:\\ 30:21-22:] 31:22-23:^ "
       "32:23-24:` 33:24-25:{ 34:25-26:| 35:26-27:} 36:27-28:~ 8:28-28:"},
      // Regular expressions: "\/" stands for "/", other backslashes stay.
      {"/a\\/b/", "4:0-6:/a/b/ 8:6-6:"},
      {"/a\\d/", "4:0-5:/a\\d/ 8:5-5:"},
      {"/a\nb/", "4:0-5:/a\nb/ 8:5-5:"},
      {"/ab", "4:0-3:/ab!unterminated regular expression@0-3 8:3-3:"},
      {"/", "4:0-1:/!unterminated regular expression@0-1 8:1-1:"},
      // Strings.
      {"'it\\'s'", "3:0-7:'it's' 8:7-7:"},
      {R"("a\"\\\/\b\f\n\r\t'")", "3:0-20:\"a\"\\/\b\f\n\r\t'\" 8:20-20:"},
      {"\"x'y\"", "3:0-5:\"x'y\" 8:5-5:"},
      {"'a\\qb'", "3:0-6:'a\\qb'!invalid escape character@2-4 8:6-6:"},
      {"'\\q\\n", "3:0-5:'\\q\n!invalid escape character@1-3!unterminated string@0-5 8:5-5:"},
      {"'", "3:0-1:'!unterminated string@0-1 8:1-1:"},
      {"'ab\\", "3:0-4:'ab\\!unterminated string@0-4 8:4-4:"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(LexerTest, NulIsAnUnknownCharacterNotTheEnd) {
  const std::string text(
      "1\0"
      "2",
      3);
  EXPECT_EQ(Tokens(text), std::string("5:0-1:1 7:1-2:\0 5:2-3:2 8:3-3:", 30));
}

TEST(LexerTest, UnknownCharactersAreWholeUtf8SequencesOrSingleBadBytes) {
  EXPECT_EQ(Tokens("\x7F"), "7:0-1:\x7F 8:1-1:");
  EXPECT_EQ(Tokens("\xC3\xA9x"), "7:0-2:\xC3\xA9 2:2-3:x 8:3-3:");
  EXPECT_EQ(Tokens("\xF0\x9F\x98\x80"), "7:0-4:\xF0\x9F\x98\x80 8:4-4:");
  // A stray continuation byte, a truncated sequence, an overlong form, a surrogate.
  EXPECT_EQ(Tokens("\x80\xE2\x82"), "7:0-1:\x80 7:1-2:\xE2 7:2-3:\x82 8:3-3:");
  EXPECT_EQ(Tokens("\xC0\xAF"), "7:0-1:\xC0 7:1-2:\xAF 8:2-2:");
  EXPECT_EQ(Tokens("\xED\xA0\x80"), "7:0-1:\xED 7:1-2:\xA0 7:2-3:\x80 8:3-3:");
}

TEST(LexerTest, EndTokenRepeats) {
  Lexer lexer("x");
  EXPECT_EQ(lexer.NextToken().kind, TokenKind::kIdentifier);
  for (int i = 0; i < 3; ++i) {
    const Token t = lexer.NextToken();
    EXPECT_EQ(t.kind, TokenKind::kEof);
    EXPECT_EQ(t.span.start, 1u);
    EXPECT_EQ(t.span.end, 1u);
  }
}

TEST(LexerTest, DisplayNames) {
  EXPECT_EQ(DisplayName(TokenKind::kWhitespace), "whitespace");
  EXPECT_EQ(DisplayName(TokenKind::kRegex), "literal-regular-expression");
  EXPECT_EQ(DisplayName(TokenKind::kEof), "EOF");
  EXPECT_EQ(DisplayName(TokenKind::kRightParen), "`)`");
  EXPECT_EQ(DisplayName(TokenKind::kBacktick), "```");
  EXPECT_EQ(DisplayName(TokenKind::kBackslash), "`\\`");
  EXPECT_EQ(DisplayName(TokenKind::kTilde), "`~`");
}

}  // namespace
}  // namespace qx::compiler
