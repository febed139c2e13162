// "$[[...]]" references: the lexer and parser of the syntax, the evaluators, and the
// resolution of deferred values (internal to the package).
//
// Syntax: "$[[" name "]]", optionally with an operator after the name: ":" default,
// ":+" alternative, ":?" error message. "$$" gives "$" and "$]" gives "]". References nest
// inside names and operands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/path.h"

namespace qx::conftree {

// One node of a parsed expression.
class Evaler {
 public:
  virtual ~Evaler() = default;
  // The text this node computes; `tree` is the tree that holds the value (may be null).
  virtual Result<std::string> Eval(const ConfigPtr& tree, const Options& opts) const = 0;
  virtual std::string String() const = 0;
};

using EvalerPtr = std::shared_ptr<const Evaler>;

// The expression of a deferred value: one whole reference, or a splice of text and
// references.
class DynValue {
 public:
  static std::shared_ptr<const DynValue> Ref(detail::CfgPath path);
  static std::shared_ptr<const DynValue> Splice(EvalerPtr expr);

  bool is_ref() const { return is_ref_; }
  const detail::CfgPath& path() const { return path_; }
  const EvalerPtr& expr() const { return expr_; }
  // "$[[" path "]]" for a reference, "<splice>" for a splice.
  std::string String() const;

 private:
  bool is_ref_ = false;
  detail::CfgPath path_;
  EvalerPtr expr_;
};

namespace detail {

// What parsing a text gave: plain text (escapes applied), one whole reference, or a splice.
struct ParsedText {
  enum class Kind { kConst, kRef, kSplice } kind = Kind::kConst;
  std::string text;  // kConst
  std::shared_ptr<const DynValue> dyn;
};

Result<ParsedText> ParseSplice(std::string_view text, std::string_view sep);

// Asks the options' resolvers (AskResolvers, options.h).
Result<Resolution> ResolveEnv(const Options& opts, std::string_view name);

// Turns a resolved text into a value at the deferred value's place.
Result<ValuePtr> ParseValue(const Value& dyn, const Options& opts, std::string_view text,
                            const parse::Config& cfg);

// Normalises a plain value into a tree whose root is at nesting `level` (merge.cpp).
Result<ConfigPtr> Normalize(const Options& opts, const Any& value, int64_t level = 1);
// Merges `source` into `target` under `opts` (merge.cpp).
Error MergeInto(const Options& opts, Config& target, const Config& source);

}  // namespace detail
}  // namespace qx::conftree
