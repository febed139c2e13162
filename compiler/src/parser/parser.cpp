#include "compiler/src/parser/parser.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace qx::compiler {
namespace {

ExpressionPtr NewNode(ExpressionKind kind, Span span) {
  auto node = std::make_unique<Expression>();
  node->kind = kind;
  node->span = span;
  return node;
}

// A float token's text (digits, an optional fraction, an optional exponent) as the nearest
// double; strtod reads it the same on every target since the text has no locale-dependent
// parts and holds no sign.
double ReadFloat(std::string_view text) {
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

bool ParseAssertionSection(std::string_view text, AssertionSection* out,
                           std::vector<Diagnostic>* diagnostics) {
  Lexer lexer(text);
  Parser parser(lexer);
  if (parser.ParseAssertionSection(out)) return true;
  *diagnostics = parser.TakeDiagnostics();
  return false;
}

bool ParseHeader(std::string_view text, std::vector<ObjectEntry>* out,
                 std::vector<Diagnostic>* diagnostics) {
  Lexer lexer(text);
  Parser parser(lexer);
  if (parser.ParseHeader(out)) return true;
  *diagnostics = parser.TakeDiagnostics();
  return false;
}

Parser::Parser(Lexer& lexer) : lexer_(lexer) { Advance(); }

// The lexer writes into current_ itself, so that a token's buffers are reused rather than
// made and moved for every token, and whitespace, which the parser drops, makes no token.
void Parser::Advance() {
  if (lookahead_) {
    std::swap(current_, *lookahead_);
    lookahead_.reset();
  } else {
    lexer_.SkipWhitespace();
    lexer_.NextToken(&current_);
  }
  while (current_.kind == TokenKind::kWhitespace || current_.kind == TokenKind::kComment) {
    lexer_.SkipWhitespace();
    lexer_.NextToken(&current_);
  }
}

const Token& Parser::PeekRaw() {
  if (!lookahead_) lookahead_ = lexer_.NextToken();
  return *lookahead_;
}

void Parser::Fail(std::string message, Span span) {
  if (failed_) return;
  failed_ = true;
  diagnostics_.push_back({std::move(message), span});
}

std::optional<Span> Parser::Consume() {
  if (failed_) return std::nullopt;
  if (!current_.diagnostics.empty()) {
    failed_ = true;
    diagnostics_ = std::move(current_.diagnostics);
    return std::nullopt;
  }
  const Span span = current_.span;
  Advance();
  return span;
}

void Parser::Expected(std::string_view what) {
  const Span span = current_.span;
  if (!Consume()) return;
  std::string message = "expected ";
  message += what;
  Fail(std::move(message), span);
}

std::optional<Span> Parser::Expect(TokenKind kind) {
  if (failed_) return std::nullopt;
  if (current_.kind == kind) return Consume();
  Expected(DisplayName(kind));
  return std::nullopt;
}

bool Parser::IsIdentifier(std::string_view text) const {
  return current_.kind == TokenKind::kIdentifier && current_.raw == text;
}

bool Parser::ListEnds() const {
  if (closer_ && current_.kind == *closer_) return true;
  return current_.kind == TokenKind::kEof || current_.span.end >= lexer_.text().size();
}

bool Parser::Measure(Expression& node) {
  uint32_t height = 0;
  for (const ExpressionPtr& child : node.children) {
    if (child->height > height) height = child->height;
  }
  for (const ObjectEntry& entry : node.entries) {
    if (entry.value->height > height) height = entry.value->height;
  }
  node.height = height + 1;
  if (node.height > kMaxNesting) {
    Fail(std::string(kNestingMessage),
         node.kind == ExpressionKind::kBinary ? node.op_span : node.span);
    return false;
  }
  return true;
}

ExpressionPtr Parser::ParseExpression() {
  ExpressionPtr left = ParsePrimary();
  if (!left) return nullptr;
  const auto op_of_current = [&]() -> std::optional<BinaryOperator> {
    if (IsIdentifier("and")) return BinaryOperator::kAnd;
    if (IsIdentifier("or")) return BinaryOperator::kOr;
    return std::nullopt;
  };
  std::optional<BinaryOperator> op = op_of_current();
  if (!op) return left;

  const auto make = [&](BinaryOperator bop, Span op_span, ExpressionPtr l,
                        ExpressionPtr r) -> ExpressionPtr {
    ExpressionPtr node = NewNode(ExpressionKind::kBinary, {l->span.start, r->span.end});
    node->binary_op = bop;
    node->op_span = op_span;
    node->children.push_back(std::move(l));
    node->children.push_back(std::move(r));
    if (!Measure(*node)) return nullptr;
    return node;
  };

  // Left operands of "or"s whose right side is the rest of the chain ("and" after "or").
  struct Waiting {
    ExpressionPtr left;
    Span op_span;
  };
  std::vector<Waiting> waiting;
  BinaryOperator pending = *op;
  std::optional<Span> pending_span = Consume();
  if (!pending_span) return nullptr;
  ExpressionPtr right = ParsePrimary();
  if (!right) return nullptr;
  while ((op = op_of_current())) {
    const std::optional<Span> op_span = Consume();
    if (!op_span) return nullptr;
    ExpressionPtr operand = ParsePrimary();
    if (!operand) return nullptr;
    if (pending == *op || pending == BinaryOperator::kAnd) {
      left = make(pending, *pending_span, std::move(left), std::move(right));
      if (!left) return nullptr;
    } else {
      waiting.push_back({std::move(left), *pending_span});
      left = std::move(right);
    }
    pending = *op;
    pending_span = op_span;
    right = std::move(operand);
  }
  ExpressionPtr result = make(pending, *pending_span, std::move(left), std::move(right));
  while (result && !waiting.empty()) {
    Waiting w = std::move(waiting.back());
    waiting.pop_back();
    result = make(BinaryOperator::kOr, w.op_span, std::move(w.left), std::move(result));
  }
  return result;
}

ExpressionPtr Parser::ParsePrimary() {
  if (failed_) return nullptr;
  struct DepthGuard {
    uint32_t& depth;
    explicit DepthGuard(uint32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(depth_);
  if (depth_ > kMaxNesting) {
    Fail(std::string(kNestingMessage), current_.span);
    return nullptr;
  }

  const uint32_t start = current_.span.start;
  switch (current_.kind) {
    case TokenKind::kLeftParen: {
      Consume();
      const std::optional<TokenKind> saved = closer_;
      closer_ = TokenKind::kRightParen;
      ExpressionPtr node;
      if (ListEnds()) {
        node = NewNode(ExpressionKind::kTuple, {});
      } else {
        ExpressionPtr first = ParseExpression();
        if (!first) return nullptr;
        if (current_.kind == TokenKind::kComma) {
          if (!Consume()) return nullptr;
          node = NewNode(ExpressionKind::kTuple, {});
          node->children.push_back(std::move(first));
          Span items;
          if (!ParseList(TokenKind::kRightParen, &node->children, &items)) return nullptr;
        } else {
          node = NewNode(ExpressionKind::kGroup, {});
          node->children.push_back(std::move(first));
        }
      }
      closer_ = saved;
      const std::optional<Span> close = Expect(TokenKind::kRightParen);
      if (!close) return nullptr;
      node->span = {start, close->end};
      if (!Measure(*node)) return nullptr;
      return node;
    }
    case TokenKind::kLeftBrace: {
      Consume();
      ExpressionPtr node = NewNode(ExpressionKind::kObject, {});
      if (!ParseEntries(TokenKind::kRightBrace, &node->entries)) return nullptr;
      const std::optional<Span> close = Expect(TokenKind::kRightBrace);
      if (!close) return nullptr;
      node->span = {start, close->end};
      if (!Measure(*node)) return nullptr;
      return node;
    }
    case TokenKind::kLeftBracket: {
      Consume();
      ExpressionPtr node = NewNode(ExpressionKind::kArray, {});
      Span items;
      if (!ParseList(TokenKind::kRightBracket, &node->children, &items)) return nullptr;
      const std::optional<Span> close = Expect(TokenKind::kRightBracket);
      if (!close) return nullptr;
      node->span = {start, close->end};
      if (!Measure(*node)) return nullptr;
      return node;
    }
    default:
      break;
  }

  // Prefix operators; the two-character ones are two adjacent tokens.
  std::optional<PrefixOperator> prefix;
  bool two_chars = false;
  switch (current_.kind) {
    case TokenKind::kEqual:
      if (PeekRaw().kind == TokenKind::kEqual) {
        prefix = PrefixOperator::kEqual;
        two_chars = true;
      }
      break;
    case TokenKind::kGreater:
      two_chars = PeekRaw().kind == TokenKind::kEqual;
      prefix = two_chars ? PrefixOperator::kGreaterEqual : PrefixOperator::kGreater;
      break;
    case TokenKind::kLess:
      two_chars = PeekRaw().kind == TokenKind::kEqual;
      prefix = two_chars ? PrefixOperator::kLessEqual : PrefixOperator::kLess;
      break;
    case TokenKind::kMinus:
      prefix = PrefixOperator::kNegate;
      break;
    case TokenKind::kIdentifier:
      if (current_.raw == "not") prefix = PrefixOperator::kNot;
      break;
    default:
      break;
  }
  if (prefix) {
    std::optional<Span> op_span = Consume();
    if (!op_span) return nullptr;
    if (two_chars) {
      const std::optional<Span> second = Consume();
      if (!second) return nullptr;
      op_span->end = second->end;
    }
    ExpressionPtr operand = ParsePrimary();
    if (!operand) return nullptr;
    ExpressionPtr node = NewNode(ExpressionKind::kPrefix, {op_span->start, operand->span.end});
    node->prefix_op = *prefix;
    node->op_span = *op_span;
    node->children.push_back(std::move(operand));
    if (!Measure(*node)) return nullptr;
    return node;
  }

  switch (current_.kind) {
    case TokenKind::kFloat:
    case TokenKind::kInteger:
    case TokenKind::kString:
    case TokenKind::kRegex:
      return ParseLiteral();
    case TokenKind::kIdentifier:
      if (current_.raw == "true" || current_.raw == "false" || current_.raw == "null") {
        return ParseLiteral();
      }
      break;
    default: {
      Expected("expression");
      return nullptr;
    }
  }

  // Any other identifier names a call.
  ExpressionPtr node = NewNode(ExpressionKind::kFunctionCall, {});
  node->name = std::string(current_.raw);
  const std::optional<Span> name_span = Consume();
  if (!name_span) return nullptr;
  node->name_span = *name_span;
  if (current_.kind != TokenKind::kLeftParen) {
    Expected("`(..)`");
    return nullptr;
  }
  if (!Consume()) return nullptr;
  if (!ParseList(TokenKind::kRightParen, &node->children, &node->args_span)) return nullptr;
  const std::optional<Span> close = Expect(TokenKind::kRightParen);
  if (!close) return nullptr;
  node->span = {start, close->end};
  if (!Measure(*node)) return nullptr;
  return node;
}

bool Parser::ParseList(TokenKind closer, std::vector<ExpressionPtr>* out, Span* items) {
  const std::optional<TokenKind> saved = closer_;
  closer_ = closer;
  bool first = true;
  for (;;) {
    if (ListEnds()) break;
    ExpressionPtr element = ParseExpression();
    if (!element) return false;
    if (first) items->start = element->span.start;
    first = false;
    items->end = element->span.end;
    out->push_back(std::move(element));
    if (ListEnds()) break;
    if (current_.kind != TokenKind::kComma) {
      Expected(DisplayName(TokenKind::kComma));
      return false;
    }
    const std::optional<Span> comma = Consume();
    if (!comma) return false;
    items->end = comma->end;
  }
  closer_ = saved;
  return true;
}

bool Parser::ParseEntries(std::optional<TokenKind> closer, std::vector<ObjectEntry>* out) {
  const std::optional<TokenKind> saved = closer_;
  closer_ = closer;
  for (;;) {
    if (ListEnds()) break;
    ObjectEntry entry;
    entry.path.emplace_back();
    if (!ParseKeySegment(&entry.path.back())) return false;
    while (current_.kind == TokenKind::kDot) {
      if (!Consume()) return false;
      entry.path.emplace_back();
      if (!ParseKeySegment(&entry.path.back())) return false;
    }
    if (!Expect(TokenKind::kColon)) return false;
    entry.value = ParseExpression();
    if (!entry.value) return false;
    out->push_back(std::move(entry));
    if (ListEnds()) break;
    if (!Expect(TokenKind::kComma)) return false;
  }
  closer_ = saved;
  return true;
}

bool Parser::ParseKeySegment(KeySegment* out) {
  out->span = current_.span;
  switch (current_.kind) {
    case TokenKind::kIdentifier:
      out->kind = KeySegmentKind::kIdentifier;
      out->text = std::string(current_.raw);
      return Consume().has_value();
    case TokenKind::kString: {
      out->kind = KeySegmentKind::kString;
      // Copied before consuming: a cooked text lives in the current token, which the next
      // token replaces. An unterminated string (shorter than two quotes) fails in Consume.
      const std::string_view text = current_.Text();
      if (text.size() >= 2) out->text = std::string(text.substr(1, text.size() - 2));
      return Consume().has_value();
    }
    case TokenKind::kInteger:
      out->kind = KeySegmentKind::kInteger;
      return ParseInteger(&out->integer);
    default:
      Expected("literal-integer or identifier or literal-string");
      return false;
  }
}

bool Parser::ParseInteger(int64_t* value) {
  const std::string_view digits = current_.raw;
  const Span span = current_.span;
  if (!Consume()) return false;
  uint64_t v = 0;
  for (const char c : digits) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) {
      Fail("invalid integer", span);
      return false;
    }
    v = v * 10 + d;
  }
  *value = static_cast<int64_t>(v);
  return true;
}

ExpressionPtr Parser::ParseLiteral() {
  ExpressionPtr node = NewNode(ExpressionKind::kLiteral, current_.span);
  switch (current_.kind) {
    case TokenKind::kInteger:
      node->literal = LiteralKind::kInteger;
      if (!ParseInteger(&node->integer)) return nullptr;
      return node;
    case TokenKind::kFloat:
      node->literal = LiteralKind::kFloat;
      node->number = ReadFloat(current_.raw);
      break;
    case TokenKind::kString:
    case TokenKind::kRegex: {
      node->literal =
          current_.kind == TokenKind::kString ? LiteralKind::kString : LiteralKind::kRegex;
      const std::string_view text = current_.Text();
      if (text.size() >= 2) node->text = std::string(text.substr(1, text.size() - 2));
      break;
    }
    default:  // true, false, null
      if (current_.raw == "null") {
        node->literal = LiteralKind::kNull;
      } else {
        node->literal = LiteralKind::kBoolean;
        node->boolean = current_.raw == "true";
      }
      break;
  }
  if (!Consume()) return nullptr;
  return node;
}

bool Parser::ParseAssertionSection(AssertionSection* out) {
  switch (current_.kind) {
    case TokenKind::kIdentifier:
    case TokenKind::kString:
      out->form = AssertionSection::Form::kEntries;
      if (!ParseEntries(std::nullopt, &out->entries)) return false;
      break;
    case TokenKind::kInteger:
    case TokenKind::kLeftBrace:
    case TokenKind::kEof:
      out->form = AssertionSection::Form::kStatusAndBody;
      if (current_.kind == TokenKind::kInteger) {
        out->status = ParseLiteral();
        if (!out->status) return false;
      }
      if (current_.kind == TokenKind::kLeftBrace || current_.kind == TokenKind::kLeftBracket) {
        out->body = ParsePrimary();
        if (!out->body) return false;
      }
      break;
    default:
      Expected("literal-integer or `{..}` or identifier or literal-string");
      return false;
  }
  if (current_.kind != TokenKind::kEof) {
    Expected(DisplayName(TokenKind::kEof));
    return false;
  }
  return !failed_;
}

bool Parser::ParseHeader(std::vector<ObjectEntry>* out) {
  if (!ParseEntries(std::nullopt, out)) return false;
  if (current_.kind != TokenKind::kEof) {
    Expected(DisplayName(TokenKind::kEof));
    return false;
  }
  return !failed_;
}

}  // namespace qx::compiler
