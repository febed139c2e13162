#include "compiler/src/token/token.h"

namespace qx::compiler {
namespace {

constexpr std::string_view kNames[kTokenKindCount] = {
    "whitespace",
    "comment",
    "identifier",
    "literal-string",
    "literal-regular-expression",
    "literal-integer",
    "literal-float",
    "unknown",
    "EOF",
    "`!`",
    "`#`",
    "`$`",
    "`%`",
    "`&`",
    "`(`",
    "`)`",
    "`*`",
    "`+`",
    "`,`",
    "`-`",
    "`.`",
    "`:`",
    "`;`",
    "`<`",
    "`=`",
    "`>`",
    "`?`",
    "`@`",
    "`[`",
    "`\\`",
    "`]`",
    "`^`",
    "```",
    "`{`",
    "`|`",
    "`}`",
    "`~`",
};

constexpr std::string_view kPunctuation = "!#$%&()*+,-.:;<=>?@[\\]^`{|}~";

// The kind of every byte, so that the lexer's most frequent question is one load instead of a
// search of kPunctuation.
struct PunctuationTable {
  TokenKind kinds[256];
  constexpr PunctuationTable() : kinds() {
    for (TokenKind& k : kinds) k = TokenKind::kUnknown;
    for (size_t i = 0; i < kPunctuation.size(); ++i) {
      kinds[static_cast<unsigned char>(kPunctuation[i])] =
          static_cast<TokenKind>(static_cast<size_t>(TokenKind::kBang) + i);
    }
  }
};
constexpr PunctuationTable kPunctuationKinds;

}  // namespace

std::string_view DisplayName(TokenKind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(kTokenKindCount) ? kNames[i] : std::string_view("unknown");
}

TokenKind PunctuationKind(unsigned char c) { return kPunctuationKinds.kinds[c]; }

}  // namespace qx::compiler
