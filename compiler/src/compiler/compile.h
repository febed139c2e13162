// Compiling syntax trees into condition configurations and plain YAML values.
//
// A pattern is compiled against a path: the status at "_ctx.response.status", the JSON body
// at "_ctx.response.body_json", each nested key or array index extending the path by "." and
// the key or index. Literals give `equals` (regular expressions `regexp`), ">=" ">" "<=" "<"
// give `range` with `gte` `gt` `lte` `lt`, "==" `equals`, "not" `not`, "and"/"or" `and`/`or`
// of both sides (chains are not flattened), objects and arrays an `and` of their members
// (even of one or none), and any other call `name: {path: argument}`.
//
// Every function stops at the first error, leaving one diagnostic in `diagnostics`; spans are
// offsets in the text the tree came from, whose length `source_length` is (a call without
// arguments labels the whole text).
//
// Levels: the host reads the output into a configuration tree that nests at most
// kMaxOutputLevel levels. The document's mapping is level 1, a mapping or list inside a
// level-n one is level n+1, and so is every tree that a part of a dotted key makes
// (KeyLevels), so the condition {equals: {_ctx.response.status: 1}} at level n reaches level
// n+3. Each function is told the level of what it builds (`level`: the level of
// `*out`, or of the mapping it fills); output that would nest deeper fails with
// kTooDeepMessage at the expression (or key) whose conditions or values cross the limit.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "compiler/src/ast/ast.h"
#include "compiler/src/compiler/value.h"

namespace qx::compiler {

inline constexpr std::string_view kStatusPath = "_ctx.response.status";
inline constexpr std::string_view kBodyPath = "_ctx.response.body_json";

inline constexpr int64_t kMaxOutputLevel = 64;
inline constexpr std::string_view kTooDeepMessage =
    "nested too deeply: the compiled request set would nest more than 64 levels here";
// The level of a request's item: the document, its `requests` list, the item.
inline constexpr int64_t kItemLevel = 3;

class Compiler {
 public:
  Compiler(uint32_t source_length, std::vector<Diagnostic>* diagnostics)
      : source_length_(source_length), diagnostics_(diagnostics) {}

  // The condition of a status-and-body section (the empty mapping when it has neither).
  bool CompileStatusAndBody(const Expression* status, const Expression* body, int64_t level,
                            Value* out);
  // Entries of a request or of the header into `out` (a mapping): each joined key path takes
  // its value as plain data, "assert" its value as an assertion; a repeated key keeps its
  // first place and takes the later value.
  bool CompileEntries(const std::vector<ObjectEntry>& entries, int64_t level, Value* out);
  // The value of an `assert` entry: an object (its keys are the paths) or a tuple of an
  // optional status and a body.
  bool CompileAssert(const Expression& value, int64_t level, Value* out);
  // `expr` as a pattern at `path`; `has_path` false only for the object of an `assert` entry.
  bool CompilePattern(const Expression& expr, std::string_view path, bool has_path, int64_t level,
                      Value* out);
  // `expr` as a YAML value.
  bool CompilePlain(const Expression& expr, int64_t level, Value* out);

 private:
  bool Fail(std::string_view message, Span span);
  // False (failing with kTooDeepMessage at `span`) when `level` is beyond kMaxOutputLevel.
  bool Fits(int64_t level, Span span);
  bool CompileNegation(const Expression& expr, Value* out);

  uint32_t source_length_;
  std::vector<Diagnostic>* diagnostics_;
};

}  // namespace qx::compiler
