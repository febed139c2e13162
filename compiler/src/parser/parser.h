// The parser of assertion and header texts.
//
// Grammar (the current token is always the next one that is neither whitespace nor comment):
//   expression := primary (("and" | "or") primary)*      "and" binds stronger than "or"
//   primary    := "(" [expression ["," list]] ")"        group, or tuple with a comma
//               | "{" entries "}" | "[" list "]"
//               | ("==" | ">=" | ">" | "<=" | "<" | "-" | "not") primary
//               | true | false | null | float | integer | string | regex
//               | identifier "(" list ")"                 a function call
//   entries    := (key ("." key)* ":" expression ",")*   comma optional after the last
//   key        := identifier | string | integer
// Two-character operators are two adjacent tokens ("> =" is not ">="). A list ends before an
// element when the current token is its closer or when nothing at all follows the current
// token in the text (or it is the end token). A chain mixing the operators groups so that
// «a or b and c or d» is a or [[b and c] or d].
//
// Every parse stops at its first error with its diagnostics: a token's lexer diagnostics when
// the parser consumes it, or one "expected ..." diagnostic spanning the offending token.
// Expressions nest at most kMaxNesting levels (brackets, prefix operators and operator chains
// alike); deeper input fails with kNestingMessage instead of exhausting the stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "compiler/src/ast/ast.h"
#include "compiler/src/lexer/lexer.h"

namespace qx::compiler {

inline constexpr uint32_t kMaxNesting = 128;
inline constexpr std::string_view kNestingMessage = "expression nested deeper than 128 levels";

// A request's assertion text: entries (when it starts with an identifier or a string) or an
// optional integer status followed by an optional object or array body.
bool ParseAssertionSection(std::string_view text, AssertionSection* out,
                           std::vector<Diagnostic>* diagnostics);

// The header text: entries up to the end of the text.
bool ParseHeader(std::string_view text, std::vector<ObjectEntry>* out,
                 std::vector<Diagnostic>* diagnostics);

class Parser {
 public:
  explicit Parser(Lexer& lexer);

  bool ParseAssertionSection(AssertionSection* out);
  bool ParseHeader(std::vector<ObjectEntry>* out);

  // Each returns null (or false) once the parse has failed; diagnostics() then holds the
  // error.
  ExpressionPtr ParseExpression();
  ExpressionPtr ParsePrimary();

  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  std::vector<Diagnostic> TakeDiagnostics() { return std::move(diagnostics_); }

 private:
  // Makes the next significant token current.
  void Advance();
  const Token& PeekRaw();
  // Consumes the current token: its span, or nothing when it carries lexer diagnostics
  // (which become the parse's error).
  std::optional<Span> Consume();
  // Consumes the offending current token and fails with "expected <what>".
  void Expected(std::string_view what);
  // Consumes the current token when it has `kind`, else fails with "expected <its name>".
  std::optional<Span> Expect(TokenKind kind);
  void Fail(std::string message, Span span);

  bool IsIdentifier(std::string_view text) const;
  bool ListEnds() const;
  bool ParseList(TokenKind closer, std::vector<ExpressionPtr>* out, Span* items);
  bool ParseEntries(std::optional<TokenKind> closer, std::vector<ObjectEntry>* out);
  bool ParseKeySegment(KeySegment* out);
  ExpressionPtr ParseLiteral();
  bool ParseInteger(int64_t* value);
  // Sets `node`'s height from its children; false (failing the parse) beyond kMaxNesting.
  bool Measure(Expression& node);

  Lexer& lexer_;
  Token current_;
  std::optional<Token> lookahead_;
  std::optional<TokenKind> closer_;
  uint32_t depth_ = 0;
  bool failed_ = false;
  std::vector<Diagnostic> diagnostics_;
};

}  // namespace qx::compiler
