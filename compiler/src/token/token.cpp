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

}  // namespace

std::string_view DisplayName(TokenKind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(kTokenKindCount) ? kNames[i] : std::string_view("unknown");
}

TokenKind PunctuationKind(unsigned char c) {
  const size_t i = kPunctuation.find(static_cast<char>(c));
  if (c == 0 || i == std::string_view::npos) return TokenKind::kUnknown;
  return static_cast<TokenKind>(static_cast<size_t>(TokenKind::kBang) + i);
}

}  // namespace qx::compiler
