// The lexer of assertion and header texts.
//
// `NextToken` returns every token of the text in order, whitespace and comments included, and
// then the end token (kind kEof, start = end = the text's length) on every further call. The
// kind follows from the token's first character:
// - tab, newline, carriage return, space: whitespace, running over all of these;
// - "//": a comment up to and including the end of its line;
// - "/" otherwise: a regular expression up to the next "/" not escaped by a backslash; "\/"
//   stands for "/", every other backslash stays as written;
// - ASCII letter or "_": an identifier over letters, digits, "_" and "-";
// - a double or single quote: a string up to the next unescaped quote of the same kind, with
//   the escapes \" \' \/ \\ \b \f \n \r \t;
// - a digit: an integer, or a float when a "." and a digit or an exponent follow;
// - one of the 28 punctuation characters: its own kind;
// - anything else (NUL and the other control characters, DEL, every non-ASCII character, each
//   byte of malformed UTF-8 on its own): one "unknown" character.
// Errors inside a token ("unterminated string", "invalid escape character", "unterminated
// regular expression", "missing exponent") travel with the token and reading goes on after
// them. A token's text is its source slice until an escape is decoded; from then on it is a
// cooked copy.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/src/token/token.h"

namespace qx::compiler {

class Lexer {
 public:
  // `text` must outlive the lexer and its tokens; it is shorter than 4 GiB.
  explicit Lexer(std::string_view text) : text_(text) {}

  Token NextToken();
  // The same into `*token`, whose buffers are reused (what the parser calls for every token).
  void NextToken(Token* token);
  // Passes over the whitespace at the current position, whose token a caller would drop.
  void SkipWhitespace();

  std::string_view text() const { return text_; }

 private:
  void LexRegex(Token& token);
  void LexString(Token& token, char quote);
  void LexNumber(Token& token);
  // Switches `token` to a cooked text: the source from its start up to `upto`.
  void StartCooking(Token& token, size_t upto) const;

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace qx::compiler
