#include "compiler/src/compiler/compile.h"

#include <charconv>
#include <string>
#include <utility>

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

}  // namespace

bool Compiler::Fail(std::string_view message, Span span) {
  diagnostics_->push_back({std::string(message), span});
  return false;
}

bool Compiler::CompileStatusAndBody(const Expression* status, const Expression* body, Value* out) {
  Value status_cond;
  Value body_cond;
  if (status) {
    status_cond =
        Value::MapOf("equals", Value::MapOf(std::string(kStatusPath), Value::Int(status->integer)));
  }
  if (body && !CompilePattern(*body, kBodyPath, true, &body_cond)) return false;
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

bool Compiler::CompileEntries(const std::vector<ObjectEntry>& entries, Value* out) {
  for (const ObjectEntry& entry : entries) {
    std::string key = entry.JoinedKey();
    Value value;
    const bool ok =
        key == "assert" ? CompileAssert(*entry.value, &value) : CompilePlain(*entry.value, &value);
    if (!ok) return false;
    out->Set(std::move(key), std::move(value));
  }
  return true;
}

bool Compiler::CompileAssert(const Expression& value, Value* out) {
  const Expression* e = &value;
  while (e->kind == ExpressionKind::kGroup) e = e->children[0].get();
  if (e->kind == ExpressionKind::kObject) return CompilePattern(*e, "", false, out);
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
  return CompileStatusAndBody(status, body, out);
}

bool Compiler::CompilePattern(const Expression& expr, std::string_view path, bool has_path,
                              Value* out) {
  switch (expr.kind) {
    case ExpressionKind::kLiteral: {
      Value v;
      if (!CompilePlain(expr, &v)) return false;
      const char* kind = expr.literal == LiteralKind::kRegex ? "regexp" : "equals";
      *out = Value::MapOf(kind, Value::MapOf(std::string(path), std::move(v)));
      return true;
    }
    case ExpressionKind::kPrefix: {
      const Expression& operand = *expr.children[0];
      if (expr.prefix_op == PrefixOperator::kNot) {
        Value inner;
        if (!CompilePattern(operand, path, has_path, &inner)) return false;
        *out = Value::MapOf("not", std::move(inner));
        return true;
      }
      Value v;
      if (expr.prefix_op == PrefixOperator::kNegate) {
        if (!CompileNegation(expr, &v)) return false;
        *out = Value::MapOf("equals", Value::MapOf(std::string(path), std::move(v)));
        return true;
      }
      if (!CompilePlain(operand, &v)) return false;
      const char* bound = nullptr;
      if (const char* kind = PrefixCondition(expr.prefix_op, &bound)) {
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
      if (!CompilePattern(*expr.children[0], path, has_path, &left)) return false;
      if (!CompilePattern(*expr.children[1], path, has_path, &right)) return false;
      Value list = Value::List();
      list.Append(std::move(left));
      list.Append(std::move(right));
      *out = Value::MapOf(expr.binary_op == BinaryOperator::kAnd ? "and" : "or", std::move(list));
      return true;
    }
    case ExpressionKind::kObject: {
      Value list = Value::List();
      for (const ObjectEntry& entry : expr.entries) {
        Value cond;
        if (!CompilePattern(*entry.value, Extend(path, has_path, entry.JoinedKey()), true, &cond)) {
          return false;
        }
        list.Append(std::move(cond));
      }
      *out = Value::MapOf("and", std::move(list));
      return true;
    }
    case ExpressionKind::kArray: {
      Value list = Value::List();
      for (size_t i = 0; i < expr.children.size(); ++i) {
        Value cond;
        if (!CompilePattern(*expr.children[i], Extend(path, has_path, Decimal(i)), true, &cond)) {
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
      if (!CompilePlain(*expr.children[0], &arg)) return false;
      *out = Value::MapOf(expr.name, Value::MapOf(std::string(path), std::move(arg)));
      return true;
    }
    case ExpressionKind::kGroup:
      return CompilePattern(*expr.children[0], path, has_path, out);
    case ExpressionKind::kTuple:
      return Fail("cannot use tuple-expression as assertion", expr.span);
  }
  return false;
}

bool Compiler::CompilePlain(const Expression& expr, Value* out) {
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
      *out = Value::List();
      for (const ExpressionPtr& element : expr.children) {
        Value v;
        if (!CompilePlain(*element, &v)) return false;
        out->Append(std::move(v));
      }
      return true;
    }
    case ExpressionKind::kObject: {
      *out = Value::Map();
      for (const ObjectEntry& entry : expr.entries) {
        Value v;
        if (!CompilePlain(*entry.value, &v)) return false;
        out->Set(entry.JoinedKey(), std::move(v));
      }
      return true;
    }
    case ExpressionKind::kGroup:
      return CompilePlain(*expr.children[0], out);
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
  if (!CompilePlain(*expr.children[0], &v)) return false;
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
