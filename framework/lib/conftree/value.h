// The values of a configuration tree.
//
// Every value records where it sits (its `Context`: the parent tree and the field name under
// which the parent holds it, the decimal position for list entries) and its source (`Meta`).
// Kinds and their type names: null "any", bool "bool", int "int", uint "uint", float "float",
// string "string", sub-tree "object" (the `Config` itself, which is a value of that kind), and
// deferred values (a "$[[...]]" reference or splice), which take the type
// of what they resolve to and are resolved on every read through the operation's options.
//
// Conversions return the bare error values kErrTypeMismatch, kErrNegativeValue and
// kErrIntegerOverflow, or the text conversions' own errors; getters wrap them with the path.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "framework/lib/conftree/meta.h"
#include "framework/lib/conftree/name.h"
#include "framework/lib/conftree/node_ref.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/conftree/parse/any.h"
#include "platform/base/result.h"

namespace qx::conftree {

using parse::Any;
using parse::AnyList;
using parse::AnyMap;

enum class Kind : uint8_t { kNil, kBool, kInt, kUint, kFloat, kString, kSub, kDynamic };

// Where a value sits. The parent is a back reference and does not keep the parent alive
// (node_ref.h); the field is the parent's own key for the value (name.h), not a copy of it.
struct Context {
  NodeLink<Config> parent;
  Name field;

  // The path from the root: empty for an empty field; else the parent's path, the separator
  // and the field (the field alone when the parent's path is empty).
  std::string Path(std::string_view sep) const;
  // `field` below this context: the field alone when this context's path is empty.
  std::string PathOf(std::string_view field, std::string_view sep) const;
};

// A parsed "$[[...]]" expression or reference (variables.h).
class DynValue;

// The answer of `Typ`: the type name and the kind the value unpacks into when the target
// takes any type.
struct TypeInfo {
  std::string_view name;
  Kind natural;
};

class Value {
 public:
  static ValuePtr NewNil(Context ctx, MetaPtr meta);
  static ValuePtr NewBool(Context ctx, MetaPtr meta, bool b);
  static ValuePtr NewInt(Context ctx, MetaPtr meta, int64_t i);
  static ValuePtr NewUint(Context ctx, MetaPtr meta, uint64_t u);
  static ValuePtr NewFloat(Context ctx, MetaPtr meta, double f);
  static ValuePtr NewString(Context ctx, MetaPtr meta, std::string_view s);
  // `tree` (non-null) as a value: a tree is a value of kind kSub, so this makes nothing.
  static ValuePtr NewSub(ConfigPtr tree);
  // A deferred value with a fresh id.
  static ValuePtr NewDynamic(Context ctx, MetaPtr meta, std::shared_ptr<const DynValue> dyn);

  // The raw kind (a deferred value is kDynamic).
  Kind kind() const { return kind_; }
  bool IsSub() const { return kind_ == Kind::kSub; }
  bool IsDynamic() const { return kind_ == Kind::kDynamic; }

  const Context& ctx() const;
  void SetContext(NodeLink<Config> parent, Name field);
  const MetaPtr& meta() const;
  void SetMeta(MetaPtr meta);
  // True for null, bool, int, uint, float and string.
  bool CanCache() const;
  // A copy at `ctx`, keeping the metadata: primitives copy their content, a deferred value
  // gets a new id, a tree is copied deeply.
  ValuePtr Copy(Context ctx) const;

  // Raw content (valid for the matching kind only).
  bool bool_value() const;
  int64_t int_value() const;
  uint64_t uint_value() const;
  double float_value() const;
  // A view of the leaf's own text, valid while the leaf lives.
  std::string_view string_value() const;
  ConfigPtr sub() const;
  uint64_t dyn_id() const;
  const std::shared_ptr<const DynValue>& dyn() const;

  // The operations below resolve a deferred value first (through `opts`).
  Result<int64_t> Len(const Options& opts) const;
  Result<Any> Reify(const Options& opts) const;    // the plain form (null: an empty Any)
  Result<Any> Natural(const Options& opts) const;  // null and trees give a tree
  Result<bool> ToBool(const Options& opts) const;
  // A deferred value's text is the text its resolver gave ("010" stays "010").
  Result<std::string> ToString(const Options& opts) const;
  Result<int64_t> ToInt(const Options& opts) const;
  Result<uint64_t> ToUint(const Options& opts) const;
  Result<double> ToFloat(const Options& opts) const;
  Result<ConfigPtr> ToConfig(const Options& opts) const;
  Result<TypeInfo> Typ(const Options& opts) const;

  // The text a resolver or splice gave, before the value parser typed it (resolved values
  // only; nullptr otherwise). Text fields keep it as it was: "010" stays "010".
  const std::string* raw_text() const;
  // `v` (non-null) keeping `text` as its raw text: a tree keeps it itself; a leaf's content
  // moves into a leaf with room for it, which is what is returned.
  static ValuePtr WithRawText(ValuePtr v, std::string text);

  // For a deferred value: the resolved value (cached per operation). A value holds no
  // reference to itself (a tree holds many values), so any other kind gives
  // kErrTypeMismatch: callers holding a value of any kind resolve it with detail::ResolveAt.
  Result<ValuePtr> Resolved(const Options& opts) const;

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

 private:
  friend class Config;
  friend void node_detail::DestroyNode(Value* v) noexcept;
  // The two layouts a value has: a tree (config.h) is a value of kind kSub with its own place
  // and metadata, and every other kind is a Leaf made by the New* makers. A tree of many small
  // maps would otherwise hold a value beside each of its trees.
  struct Leaf;
  struct DynRef;
  explicit Value(Kind kind) : kind_(kind) {}
  ~Value() = default;
  // A leaf of `kind` at `ctx` whose content is `text` for kString, else the kind's zero (no
  // expression for kDynamic); with `raw`, room for a raw text, empty.
  static NodeRef<Leaf> NewLeaf(Kind kind, Context ctx, MetaPtr meta, std::string_view text = {},
                               bool raw = false);
  // Gives `to`, a leaf of the same kind made for a text of the same size, the content of
  // `from`: a deferred value's expression is moved when `from` is an rvalue, copied otherwise
  // (value.cpp).
  template <class From>
  static void AssignContent(From&& from, Leaf& to);
  const Leaf& leaf() const;
  Leaf& leaf();

  Kind kind_;
  // A tree's own flags (config.h), kept here where they take no room of their own.
  uint8_t tree_bits_ = 0;
  // A leaf's flags: kRawLeaf when its block holds a raw text after its content.
  static constexpr uint8_t kRawLeaf = 1;
  uint8_t leaf_bits_ = 0;
  // A text leaf's length: the high byte and the low 32 bits, in room the flags leave.
  uint8_t text_high_ = 0;
  uint32_t text_low_ = 0;
};

// What a deferred value holds in place of content.
struct Value::DynRef {
  uint64_t id;
  std::shared_ptr<const DynValue> value;
};

// A leaf's place and source; its content follows it in its block (node_ref.h), as large as
// the kind needs: none for null, 8 bytes for bool and the numbers, the characters of a text
// (at least 8), a DynRef for a deferred value; then, for a resolved leaf made by WithRawText,
// the text its resolver gave (a std::string, 8-aligned). A tree holds many leaves, and most
// texts are short: kept in the leaf's own block, a text costs neither a second store nor a
// string's fixed size.
struct Value::Leaf : Value {
  // The content starts as the kind's zero (no expression for kDynamic), or as `text` for
  // kString; the block has room for the content and, with `raw`, a raw text.
  Leaf(Kind kind, std::string_view text, bool raw);
  ~Leaf();
  Leaf(const Leaf&) = delete;
  Leaf& operator=(const Leaf&) = delete;

  // The room the content of `kind` takes after the leaf, and that with a raw text after it.
  static size_t ContentSize(Kind kind, size_t text_size);
  static size_t TailSize(Kind kind, size_t text_size, bool raw);

  char* content() { return reinterpret_cast<char*>(this + 1); }
  const char* content() const { return reinterpret_cast<const char*>(this + 1); }
  template <class T>
  T& as() {
    return *std::launder(reinterpret_cast<T*>(content()));
  }
  template <class T>
  const T& as() const {
    return *std::launder(reinterpret_cast<const T*>(content()));
  }
  size_t text_size() const { return (size_t{text_high_} << 32) | text_low_; }
  // The raw text of a leaf made with `raw`.
  std::string& raw();
  const std::string& raw() const { return const_cast<Leaf*>(this)->raw(); }

  Context ctx;
  MetaPtr meta;
};

inline const Value::Leaf& Value::leaf() const { return static_cast<const Leaf&>(*this); }
inline Value::Leaf& Value::leaf() { return static_cast<Leaf&>(*this); }
inline bool Value::bool_value() const { return leaf().as<bool>(); }
inline int64_t Value::int_value() const { return leaf().as<int64_t>(); }
inline uint64_t Value::uint_value() const { return leaf().as<uint64_t>(); }
inline double Value::float_value() const { return leaf().as<double>(); }
inline std::string_view Value::string_value() const {
  return std::string_view(leaf().content(), leaf().text_size());
}

// No value, or a null.
inline bool IsNil(const ValuePtr& v) { return v == nullptr || v->kind() == Kind::kNil; }

// The type name of a kind ("any", "bool", "int", "uint", "float", "string", "object").
std::string_view KindName(Kind k);

}  // namespace qx::conftree
