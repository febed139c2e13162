#include "compiler/src/compiler/compile.h"

#include <charconv>
#include <string>
#include <utility>

#include "compiler/src/compiler/yaml_writer.h"

namespace qx::compiler {
namespace {

std::string Extend(std::string_view path, bool has_path, std::string_view key) {
  std::string out;
  if (has_path) {
    out.reserve(path.size() + 1 + key.size());
    out += path;
    out.push_back('.');
  }
  out += key;
  return out;
}

std::string Decimal(size_t i) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  return std::string(buf, r.ptr);
}

const char* PrefixCondition(PrefixOperator op, const char** bound) {
  switch (op) {
    case PrefixOperator::kGreaterEqual:
      *bound = "gte";
      return "range";
    case PrefixOperator::kGreater:
      *bound = "gt";
      return "range";
    case PrefixOperator::kLessEqual:
      *bound = "lte";
      return "range";
    case PrefixOperator::kLess:
      *bound = "lt";
      return "range";
    default:
      return nullptr;
  }
}

// From the first key segment of `entry` to the end of its last.
Span KeySpan(const ObjectEntry& entry) {
  return {entry.path.front().span.start, entry.path.back().span.end};
}

}  // namespace

bool Compiler::Fail(std::string_view message, Span span) {
  diagnostics_->push_back({std::string(message), span});
  return false;
}

bool Compiler::Fits(int64_t level, Span span) {
  return level <= kMaxOutputLevel || Fail(kTooDeepMessage, span);
}

bool Compiler::CompileStatusAndBody(const Expression* status, const Expression* body, int64_t level,
                                    Value* out) {
  Value status_cond;
  Value body_cond;
  // With both, each condition is an element of the `and` list below.
  const int64_t cond_level = status && body ? level + 2 : level;
  if (status) {
    if (!Fits(cond_level + KeyLevels(kStatusPath), status->span)) return false;
    status_cond =
        Value::MapOf("equals", Value::MapOf(std::string(kStatusPath), Value::Int(status->integer)));
  }
  if (body && !CompilePattern(*body, kBodyPath, true, cond_level, &body_cond)) return false;
  if (status && body) {
    Value list = Value::List();
    list.Append(std::move(status_cond));
    list.Append(std::move(body_cond));
    *out = Value::MapOf("and", std::move(list));
  } else if (status) {
    *out = std::move(status_cond);
  } else if (body) {
    *out = std::move(body_cond);
  } else {
    *out = Value::Map();
  }
  return true;
}

bool Compiler::CompileEntries(const std::vector<ObjectEntry>& entries, int64_t level, Value* out) {
  for (const ObjectEntry& entry : entries) {
    std::string key = entry.JoinedKey();
    Value value;
    const int64_t value_level = level + KeyLevels(key);
    // The trees the key's parts make reach one level above its value.
    if (!Fits(value_level - 1, KeySpan(entry))) return false;
    const bool ok = key == "assert" ? CompileAssert(*entry.value, value_level, &value)
                                    : CompilePlain(*entry.value, value_level, &value);
    if (!ok) return false;
    out->Set(std::move(key), std::move(value));
  }
  return true;
}

bool Compiler::CompileAssert(const Expression& value, int64_t level, Value* out) {
  const Expression* e = &value;
  while (e->kind == ExpressionKind::kGroup) e = e->children[0].get();
  if (e->kind == ExpressionKind::kObject) return CompilePattern(*e, "", false, level, out);
  if (e->kind != ExpressionKind::kTuple) {
    return Fail("only object-expression and tuple-expression are supported as assertion",
                value.span);
  }
  const auto& elements = e->children;
  if (elements.empty()) return Fail("too few arguments", e->span);
  if (elements.size() > 2) return Fail("too many arguments", e->span);
  const Expression* status = elements.size() == 2 ? elements[0].get() : nullptr;
  const Expression* body = elements.back().get();
  if (status &&
      !(status->kind == ExpressionKind::kLiteral && status->literal == LiteralKind::kInteger)) {
    return Fail("`status` should be an integer", status->span);
  }
  if (body->kind != ExpressionKind::kObject && body->kind != ExpressionKind::kArray) {
    return Fail("`body` should be either object or an array", body->span);
  }
  return CompileStatusAndBody(status, body, level, out);
}

bool Compiler::CompilePattern(const Expression& expr, std::string_view path, bool has_path,
                              int64_t level, Value* out) {
  // A condition on the path, {kind: {path: value}}: the path's trees end at path_end and a
  // mapping or list value sits just below them.
  const int64_t path_end = level + KeyLevels(path);
  switch (expr.kind) {
    case ExpressionKind::kLiteral: {
      Value v;
      if (!Fits(path_end, expr.span) || !CompilePlain(expr, path_end + 1, &v)) return false;
      const char* kind = expr.literal == LiteralKind::kRegex ? "regexp" : "equals";
      *out = Value::MapOf(kind, Value::MapOf(std::string(path), std::move(v)));
      return true;
    }
    case ExpressionKind::kPrefix: {
      const Expression& operand = *expr.children[0];
      if (expr.prefix_op == PrefixOperator::kNot) {
        Value inner;
        if (!CompilePattern(operand, path, has_path, level + 1, &inner)) return false;
        *out = Value::MapOf("not", std::move(inner));
        return true;
      }
      Value v;
      if (expr.prefix_op == PrefixOperator::kNegate) {
        if (!Fits(path_end, expr.span) || !CompileNegation(expr, &v)) return false;
        *out = Value::MapOf("equals", Value::MapOf(std::string(path), std::move(v)));
        return true;
      }
      const char* bound = nullptr;
      const char* kind = PrefixCondition(expr.prefix_op, &bound);
      // A range holds the bound in a mapping of its own.
      const int64_t value_level = kind ? path_end + 2 : path_end + 1;
      if (!Fits(value_level - 1, expr.span) || !CompilePlain(operand, value_level, &v)) {
        return false;
      }
      if (kind) {
        *out =
            Value::MapOf(kind, Value::MapOf(std::string(path), Value::MapOf(bound, std::move(v))));
      } else {  // ==
        *out = Value::MapOf("equals", Value::MapOf(std::string(path), std::move(v)));
      }
      return true;
    }
    case ExpressionKind::kBinary: {
      Value left;
      Value right;
      // {and: [left, right]}: the list one level down, its elements two.
      if (!Fits(level + 1, expr.op_span)) return false;
      if (!CompilePattern(*expr.children[0], path, has_path, level + 2, &left)) return false;
      if (!CompilePattern(*expr.children[1], path, has_path, level + 2, &right)) return false;
      Value list = Value::List();
      list.Append(std::move(left));
      list.Append(std::move(right));
      *out = Value::MapOf(expr.binary_op == BinaryOperator::kAnd ? "and" : "or", std::move(list));
      return true;
    }
    case ExpressionKind::kObject: {
      if (!Fits(level + 1, expr.span)) return false;
      Value list = Value::List();
      for (const ObjectEntry& entry : expr.entries) {
        Value cond;
        if (!CompilePattern(*entry.value, Extend(path, has_path, entry.JoinedKey()), true,
                            level + 2, &cond)) {
          return false;
        }
        list.Append(std::move(cond));
      }
      *out = Value::MapOf("and", std::move(list));
      return true;
    }
    case ExpressionKind::kArray: {
      if (!Fits(level + 1, expr.span)) return false;
      Value list = Value::List();
      for (size_t i = 0; i < expr.children.size(); ++i) {
        Value cond;
        if (!CompilePattern(*expr.children[i], Extend(path, has_path, Decimal(i)), true, level + 2,
                            &cond)) {
          return false;
        }
        list.Append(std::move(cond));
      }
      *out = Value::MapOf("and", std::move(list));
      return true;
    }
    case ExpressionKind::kFunctionCall: {
      if (expr.children.empty()) return Fail("too few arguments", {0, source_length_});
      if (expr.children.size() > 1) {
        return Fail("too many arguments", expr.args_span);
      }
      Value arg;
      if (!Fits(path_end, expr.span) || !CompilePlain(*expr.children[0], path_end + 1, &arg)) {
        return false;
      }
      *out = Value::MapOf(expr.name, Value::MapOf(std::string(path), std::move(arg)));
      return true;
    }
    case ExpressionKind::kGroup:
      return CompilePattern(*expr.children[0], path, has_path, level, out);
    case ExpressionKind::kTuple:
      return Fail("cannot use tuple-expression as assertion", expr.span);
  }
  return false;
}

bool Compiler::CompilePlain(const Expression& expr, int64_t level, Value* out) {
  switch (expr.kind) {
    case ExpressionKind::kLiteral:
      switch (expr.literal) {
        case LiteralKind::kBoolean:
          *out = Value::Bool(expr.boolean);
          break;
        case LiteralKind::kFloat:
          *out = Value::Float(expr.number);
          break;
        case LiteralKind::kInteger:
          *out = Value::Int(expr.integer);
          break;
        case LiteralKind::kNull:
          *out = Value();
          break;
        case LiteralKind::kRegex:
        case LiteralKind::kString:
          *out = Value::String(expr.text);
          break;
      }
      return true;
    case ExpressionKind::kArray: {
      if (!Fits(level, expr.span)) return false;
      *out = Value::List();
      for (const ExpressionPtr& element : expr.children) {
        Value v;
        if (!CompilePlain(*element, level + 1, &v)) return false;
        out->Append(std::move(v));
      }
      return true;
    }
    case ExpressionKind::kObject: {
      if (!Fits(level, expr.span)) return false;
      *out = Value::DataMap();
      for (const ObjectEntry& entry : expr.entries) {
        std::string key = entry.JoinedKey();
        const int64_t value_level = level + KeyLevels(key, true);
        Value v;
        if (!Fits(value_level - 1, KeySpan(entry)) ||
            !CompilePlain(*entry.value, value_level, &v)) {
          return false;
        }
        out->Set(std::move(key), std::move(v));
      }
      return true;
    }
    case ExpressionKind::kGroup:
      return CompilePlain(*expr.children[0], level, out);
    case ExpressionKind::kPrefix:
      if (expr.prefix_op == PrefixOperator::kNegate) return CompileNegation(expr, out);
      return Fail("cannot use assertion as value", expr.span);
    case ExpressionKind::kBinary:
      return Fail("cannot use binary-expression as value", expr.span);
    case ExpressionKind::kTuple:
      return Fail("cannot use tuple-expression as value", expr.span);
    case ExpressionKind::kFunctionCall:
      return Fail("function-call-expression is not yet supported as value", expr.span);
  }
  return false;
}

bool Compiler::CompileNegation(const Expression& expr, Value* out) {
  Value v;
  // Only a number comes out, so the operand itself is never written: no level limits it, and
  // an operand that is not a number keeps its own error.
  constexpr int64_t kNeverWritten = INT64_MIN / 2;
  if (!CompilePlain(*expr.children[0], kNeverWritten, &v)) return false;
  if (v.kind() == Value::Kind::kInt) {
    // Operands come from literals of at most INT64_MAX, so the negation cannot overflow.
    *out = Value::Int(-v.integer());
  } else if (v.kind() == Value::Kind::kFloat) {
    *out = Value::Float(-v.number());
  } else {
    return Fail("can only apply negation to numbers", expr.span);
  }
  return true;
}

}  // namespace qx::compiler
