// Tokens of assertion and header texts: the 37 kinds with their display names, byte spans and
// the diagnostics the lexer attaches to a token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::compiler {

// Byte offsets [start, end) in the text a token or tree node was read from.
struct Span {
  uint32_t start = 0;
  uint32_t end = 0;
};

// One error: its message and the span it labels.
struct Diagnostic {
  std::string message;
  Span span;
};

// Numbered as the messages and the tests know them; punctuation kinds follow the character
// order "!#$%&()*+,-.:;<=>?@[\]^`{|}~".
enum class TokenKind : uint8_t {
  kWhitespace = 0,
  kComment = 1,
  kIdentifier = 2,
  kString = 3,
  kRegex = 4,
  kInteger = 5,
  kFloat = 6,
  kUnknown = 7,
  kEof = 8,
  kBang = 9,
  kHash = 10,
  kDollar = 11,
  kPercent = 12,
  kAmpersand = 13,
  kLeftParen = 14,
  kRightParen = 15,
  kStar = 16,
  kPlus = 17,
  kComma = 18,
  kMinus = 19,
  kDot = 20,
  kColon = 21,
  kSemicolon = 22,
  kLess = 23,
  kEqual = 24,
  kGreater = 25,
  kQuestion = 26,
  kAt = 27,
  kLeftBracket = 28,
  kBackslash = 29,
  kRightBracket = 30,
  kCaret = 31,
  kBacktick = 32,
  kLeftBrace = 33,
  kPipe = 34,
  kRightBrace = 35,
  kTilde = 36,
};

inline constexpr int kTokenKindCount = 37;

// The name messages print for a kind: "identifier", "EOF", "`(`", ...
std::string_view DisplayName(TokenKind kind);

// The punctuation kind of an ASCII character, or kUnknown when it is not one of the 28.
TokenKind PunctuationKind(unsigned char c);

struct Token {
  TokenKind kind = TokenKind::kEof;
  Span span;
  // The token as written (a view into the lexer's text).
  std::string_view raw;
  // Set once an escape was decoded inside the token; `cooked` then holds the text.
  bool is_cooked = false;
  std::string cooked;
  // Errors found while reading this token; the parser reports them when it consumes it.
  std::vector<Diagnostic> diagnostics;

  std::string_view Text() const { return is_cooked ? std::string_view(cooked) : raw; }
};

}  // namespace qx::compiler
