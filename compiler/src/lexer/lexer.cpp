#include "compiler/src/lexer/lexer.h"

#include "compiler/src/lexer/utf8.h"

namespace qx::compiler {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-'; }

uint32_t U32(size_t v) { return static_cast<uint32_t>(v); }

}  // namespace

void Lexer::StartCooking(Token& token, size_t upto) const {
  token.is_cooked = true;
  token.cooked.assign(text_.data() + token.span.start, upto - token.span.start);
}

Token Lexer::NextToken() {
  Token token;
  NextToken(&token);
  return token;
}

void Lexer::SkipWhitespace() {
  const size_t n = text_.size();
  size_t pos = pos_;
  while (pos < n && IsSpace(text_[pos])) ++pos;
  pos_ = pos;
}

void Lexer::NextToken(Token* out) {
  Token& token = *out;
  token.is_cooked = false;
  token.cooked.clear();
  token.diagnostics.clear();
  const size_t start = pos_;
  token.span.start = U32(start);
  if (pos_ >= text_.size()) {
    token.kind = TokenKind::kEof;
    token.span.end = U32(text_.size());
    token.raw = text_.substr(text_.size());
    return;
  }
  const char c = text_[pos_];
  if (IsSpace(c)) {
    token.kind = TokenKind::kWhitespace;
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
    token.kind = TokenKind::kComment;
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    if (pos_ < text_.size()) ++pos_;
  } else if (c == '/') {
    LexRegex(token);
  } else if (IsLetter(c) || c == '_') {
    token.kind = TokenKind::kIdentifier;
    const size_t n = text_.size();
    size_t pos = pos_ + 1;
    while (pos < n && IsIdentChar(text_[pos])) ++pos;
    pos_ = pos;
  } else if (c == '"' || c == '\'') {
    LexString(token, c);
  } else if (IsDigit(c)) {
    LexNumber(token);
  } else {
    const TokenKind punct = PunctuationKind(static_cast<unsigned char>(c));
    token.kind = punct;
    pos_ += punct == TokenKind::kUnknown ? CharLength(text_, pos_) : 1;
  }
  token.span.end = U32(pos_);
  token.raw = text_.substr(start, pos_ - start);
}

void Lexer::LexRegex(Token& token) {
  token.kind = TokenKind::kRegex;
  ++pos_;  // the opening "/"
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      if (!token.is_cooked) StartCooking(token, pos_);
      token.cooked.push_back('/');
      pos_ += 2;
      continue;
    }
    if (token.is_cooked) token.cooked.push_back(c);
    ++pos_;
    if (c == '/') return;
  }
  token.diagnostics.push_back({"unterminated regular expression", {token.span.start, U32(pos_)}});
}

void Lexer::LexString(Token& token, char quote) {
  token.kind = TokenKind::kString;
  ++pos_;  // the opening quote
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == quote) {
      if (token.is_cooked) token.cooked.push_back(c);
      ++pos_;
      return;
    }
    if (c != '\\' || pos_ + 1 >= text_.size()) {
      if (token.is_cooked) token.cooked.push_back(c);
      ++pos_;
      continue;
    }
    char decoded = 0;
    switch (text_[pos_ + 1]) {
      case '"':
        decoded = '"';
        break;
      case '\'':
        decoded = '\'';
        break;
      case '/':
        decoded = '/';
        break;
      case '\\':
        decoded = '\\';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      default:
        break;
    }
    if (decoded != 0) {
      if (!token.is_cooked) StartCooking(token, pos_);
      token.cooked.push_back(decoded);
      pos_ += 2;
      continue;
    }
    // An unknown escape stays as written, backslash and the character after it.
    const size_t len = 1 + CharLength(text_, pos_ + 1);
    token.diagnostics.push_back({"invalid escape character", {U32(pos_), U32(pos_ + len)}});
    if (token.is_cooked) token.cooked.append(text_.data() + pos_, len);
    pos_ += len;
  }
  token.diagnostics.push_back({"unterminated string", {token.span.start, U32(pos_)}});
}

void Lexer::LexNumber(Token& token) {
  token.kind = TokenKind::kInteger;
  while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsDigit(text_[pos_ + 1])) {
    token.kind = TokenKind::kFloat;
    ++pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    token.kind = TokenKind::kFloat;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
      token.diagnostics.push_back({"missing exponent", {token.span.start, U32(pos_)}});
      return;
    }
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  }
}

}  // namespace qx::compiler
