// The syntax tree of assertion and header texts. Every node carries the spans that messages
// need, as byte offsets in the text it was parsed from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/src/token/token.h"

namespace qx::compiler {

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

enum class ExpressionKind : uint8_t {
  kArray,
  kObject,
  kTuple,
  kGroup,
  kBinary,
  kPrefix,
  kFunctionCall,
  kLiteral,
};

enum class BinaryOperator : uint8_t { kAnd, kOr };

enum class PrefixOperator : uint8_t {
  kEqual,         // ==
  kGreaterEqual,  // >=
  kGreater,       // >
  kLessEqual,     // <=
  kLess,          // <
  kNegate,        // -
  kNot,           // not
};

enum class LiteralKind : uint8_t { kBoolean, kFloat, kInteger, kNull, kRegex, kString };

enum class KeySegmentKind : uint8_t { kIdentifier, kString, kInteger };

struct KeySegment {
  KeySegmentKind kind = KeySegmentKind::kIdentifier;
  std::string text;  // identifier text or string value
  int64_t integer = 0;
  Span span;
};

struct ObjectEntry {
  std::vector<KeySegment> path;
  ExpressionPtr value;

  // The key path joined with "." (integer segments in decimal).
  std::string JoinedKey() const;
};

// One node; which fields hold depends on `kind`.
struct Expression {
  ExpressionKind kind = ExpressionKind::kLiteral;
  // Array, object, tuple, group: from the opening to the closing bracket. Binary: left start
  // to right end. Prefix: operator start to operand end. Call: name start to ")". Literal:
  // the token.
  Span span;
  // Levels of nodes from this one down to its deepest leaf (a literal has 1).
  uint32_t height = 1;

  // Array and tuple elements, call arguments; the inner node of a group; the operand of a
  // prefix; left and right of a binary.
  std::vector<ExpressionPtr> children;
  std::vector<ObjectEntry> entries;  // object

  BinaryOperator binary_op = BinaryOperator::kAnd;
  PrefixOperator prefix_op = PrefixOperator::kEqual;
  Span op_span;  // binary and prefix operators

  std::string name;  // call
  Span name_span;
  // Call: from the first argument to the end of the last one or of the comma after it.
  Span args_span;

  LiteralKind literal = LiteralKind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;
  std::string text;  // string value or pattern
};

struct AssertionSection {
  enum class Form : uint8_t { kStatusAndBody, kEntries };
  Form form = Form::kStatusAndBody;
  ExpressionPtr status;  // an integer literal, or null
  ExpressionPtr body;    // an object or array expression, or null
  std::vector<ObjectEntry> entries;
};

}  // namespace qx::compiler
