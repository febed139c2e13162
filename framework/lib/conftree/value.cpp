#include "framework/lib/conftree/value.h"

#include <atomic>
#include <cmath>
#include <utility>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/errors.h"
#include "framework/lib/conftree/parse/numtext.h"

namespace qx::conftree {

namespace {
// Process-wide: the id counter of deferred values; ids key the per-operation cache.
std::atomic<uint64_t> g_dyn_counter{0};

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
}  // namespace

std::string Context::Path(std::string_view sep) const {
  if (field.empty()) return std::string();
  if (ConfigPtr p = parent.lock()) {
    std::string pp = p->Path(sep);
    if (!pp.empty()) {
      pp.append(sep);
      pp.append(field.str());
      return pp;
    }
  }
  return std::string(field.str());
}

std::string Context::PathOf(std::string_view f, std::string_view sep) const {
  std::string p = Path(sep);
  if (p.empty()) return std::string(f);
  p.append(sep);
  p.append(f);
  return p;
}

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNil:
      return "any";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint";
    case Kind::kFloat:
      return "float";
    case Kind::kString:
      return "string";
    case Kind::kSub:
      return "object";
    case Kind::kDynamic:
      return "any";
  }
  return "any";
}

void node_detail::DestroyNode(Value* v) noexcept {
  NodeCounts& counts = CountsOf(v);
  if (v->kind_ == Kind::kSub) {
    static_cast<Config*>(v)->~Config();
  } else if (v->leaf_bits_ & Value::kRawLeaf) {
    static_cast<Value::RawLeaf*>(v)->~RawLeaf();
  } else {
    static_cast<Value::Leaf*>(v)->~Leaf();
  }
  DropLink(counts);
}

NodeRef<Value::Leaf> Value::NewLeaf(Kind kind, Context ctx, MetaPtr meta) {
  // A tree holds many leaves: with its counts (node_ref.h) a leaf of 64 bytes takes an 80-byte
  // chunk of the allocator, one of 72 a 96-byte one.
  static_assert(sizeof(Leaf) <= 64);
  NodeRef<Leaf> v = MakeNode<Leaf>(kind);
  v->ctx = std::move(ctx);
  v->meta = std::move(meta);
  return v;
}

ValuePtr Value::NewNil(Context ctx, MetaPtr meta) {
  return NewLeaf(Kind::kNil, std::move(ctx), std::move(meta));
}

ValuePtr Value::NewBool(Context ctx, MetaPtr meta, bool b) {
  auto v = NewLeaf(Kind::kBool, std::move(ctx), std::move(meta));
  v->b = b;
  return v;
}

ValuePtr Value::NewInt(Context ctx, MetaPtr meta, int64_t i) {
  auto v = NewLeaf(Kind::kInt, std::move(ctx), std::move(meta));
  v->i = i;
  return v;
}

ValuePtr Value::NewUint(Context ctx, MetaPtr meta, uint64_t u) {
  auto v = NewLeaf(Kind::kUint, std::move(ctx), std::move(meta));
  v->u = u;
  return v;
}

ValuePtr Value::NewFloat(Context ctx, MetaPtr meta, double f) {
  auto v = NewLeaf(Kind::kFloat, std::move(ctx), std::move(meta));
  v->f = f;
  return v;
}

ValuePtr Value::NewString(Context ctx, MetaPtr meta, std::string s) {
  auto v = NewLeaf(Kind::kString, std::move(ctx), std::move(meta));
  v->text = std::move(s);
  return v;
}

ValuePtr Value::NewSub(ConfigPtr tree) { return tree; }

ConfigPtr Value::sub() const { return ConfigPtr(static_cast<Config*>(const_cast<Value*>(this))); }

template <class From>
void Value::AssignContent(From&& from, Leaf& to) {
  switch (from.kind_) {
    case Kind::kString:
      to.text = std::forward<From>(from).text;
      break;
    case Kind::kDynamic:
      to.dyn = std::forward<From>(from).dyn;
      break;
    case Kind::kBool:
      to.b = from.b;
      break;
    case Kind::kInt:
      to.i = from.i;
      break;
    case Kind::kUint:
      to.u = from.u;
      break;
    case Kind::kFloat:
      to.f = from.f;
      break;
    default:
      break;
  }
}

ValuePtr Value::NewDynamic(Context ctx, MetaPtr meta, std::shared_ptr<const DynValue> dyn) {
  auto v = NewLeaf(Kind::kDynamic, std::move(ctx), std::move(meta));
  v->dyn.value = std::move(dyn);
  v->dyn.id = g_dyn_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return v;
}

uint64_t Value::dyn_id() const { return kind_ == Kind::kDynamic ? leaf().dyn.id : 0; }

const std::shared_ptr<const DynValue>& Value::dyn() const {
  static const std::shared_ptr<const DynValue> kNone;
  return kind_ == Kind::kDynamic ? leaf().dyn.value : kNone;
}

const std::string* Value::raw_text() const {
  if (kind_ == Kind::kSub) return static_cast<const Config&>(*this).raw_text();
  if (leaf_bits_ & kRawLeaf) return &static_cast<const RawLeaf&>(*this).raw_text;
  return nullptr;
}

ValuePtr Value::WithRawText(ValuePtr v, std::string text) {
  if (v->kind_ == Kind::kSub) {
    static_cast<Config&>(*v).SetRawText(std::move(text));
    return v;
  }
  Leaf& from = v->leaf();
  NodeRef<RawLeaf> out = MakeNode<RawLeaf>(from.kind_);
  out->ctx = std::move(from.ctx);
  out->meta = std::move(from.meta);
  AssignContent(std::move(from), *out);
  out->raw_text = std::move(text);
  return out;
}

const Context& Value::ctx() const {
  if (kind_ == Kind::kSub) return static_cast<const Config&>(*this).ctx();
  return leaf().ctx;
}

void Value::SetContext(NodeLink<Config> parent, Name field) {
  if (kind_ == Kind::kSub) {
    // A tree that already sits somewhere keeps its place.
    auto& tree = static_cast<Config&>(*this);
    const Context& c = tree.ctx();
    if (c.parent.expired() && c.field.empty())
      tree.SetCtx(Context{std::move(parent), std::move(field)});
    return;
  }
  leaf().ctx.parent = std::move(parent);
  leaf().ctx.field = std::move(field);
}

const MetaPtr& Value::meta() const {
  if (kind_ == Kind::kSub) return static_cast<const Config&>(*this).meta();
  return leaf().meta;
}

void Value::SetMeta(MetaPtr meta) {
  if (kind_ == Kind::kSub) {
    static_cast<Config&>(*this).SetMeta(std::move(meta));
    return;
  }
  leaf().meta = std::move(meta);
}

bool Value::CanCache() const { return kind_ != Kind::kSub && kind_ != Kind::kDynamic; }

ValuePtr Value::Copy(Context ctx) const {
  switch (kind_) {
    case Kind::kSub:
      return static_cast<const Config&>(*this).CopyAt(std::move(ctx));
    case Kind::kDynamic:
      return NewDynamic(std::move(ctx), leaf().meta, dyn());
    default: {
      auto v = NewLeaf(kind_, std::move(ctx), leaf().meta);
      AssignContent(leaf(), *v);
      return v;
    }
  }
}

Result<int64_t> Value::Len(const Options& opts) const {
  switch (kind_) {
    case Kind::kNil:
      return int64_t{0};
    case Kind::kSub: {
      const auto& tree = static_cast<const Config&>(*this);
      return tree.IsArray() ? static_cast<int64_t>(tree.ListLen()) : int64_t{1};
    }
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->Len(opts);
    }
    default:
      return int64_t{1};
  }
}

Result<Any> Value::Natural(const Options& opts) const {
  switch (kind_) {
    case Kind::kNil:
    case Kind::kSub: {
      QX_ASSIGN_OR_RETURN(ConfigPtr c, ToConfig(opts));
      return Any(std::move(c));
    }
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->Natural(opts);
    }
    default:
      return Reify(opts);
  }
}

Result<bool> Value::ToBool(const Options& opts) const {
  switch (kind_) {
    case Kind::kBool:
      return bool_value();
    case Kind::kString:
      return parse::ParseBool(string_value());
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->ToBool(opts);
    }
    default:
      return kErrTypeMismatch;
  }
}

Result<std::string> Value::ToString(const Options& opts) const {
  switch (kind_) {
    case Kind::kNil:
      return std::string("null");
    case Kind::kBool:
      return std::string(bool_value() ? "true" : "false");
    case Kind::kInt:
      return std::to_string(int_value());
    case Kind::kUint:
      return std::to_string(uint_value());
    case Kind::kFloat:
      return parse::FormatFloat(float_value());
    case Kind::kString:
      return string_value();
    case Kind::kSub:
      return kErrTypeMismatch;
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      // The text as the resolver gave it: the value parser's typing ("010" read as 8, "on"
      // as true) is for non-text readers only.
      if (const std::string* raw = r->raw_text()) return *raw;
      return r->ToString(opts);
    }
  }
  return kErrTypeMismatch;
}

Result<int64_t> Value::ToInt(const Options& opts) const {
  switch (kind_) {
    case Kind::kInt:
      return int_value();
    case Kind::kUint:
      if (uint_value() > static_cast<uint64_t>(INT64_MAX)) return kErrIntegerOverflow;
      return static_cast<int64_t>(uint_value());
    case Kind::kFloat: {
      double f = float_value();
      if (!(f >= -kTwo63 && f < kTwo63)) return kErrIntegerOverflow;  // NaN included
      return static_cast<int64_t>(f);
    }
    case Kind::kString:
      return parse::ParseInt(string_value());
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->ToInt(opts);
    }
    default:
      return kErrTypeMismatch;
  }
}

Result<uint64_t> Value::ToUint(const Options& opts) const {
  switch (kind_) {
    case Kind::kInt:
      if (int_value() < 0) return kErrNegativeValue;
      return static_cast<uint64_t>(int_value());
    case Kind::kUint:
      return uint_value();
    case Kind::kFloat: {
      double f = float_value();
      if (std::isnan(f)) return kErrIntegerOverflow;
      if (f < 0) return kErrNegativeValue;
      if (f >= kTwo64) return kErrIntegerOverflow;
      return static_cast<uint64_t>(f);
    }
    case Kind::kString:
      return parse::ParseUint(string_value());
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->ToUint(opts);
    }
    default:
      return kErrTypeMismatch;
  }
}

Result<double> Value::ToFloat(const Options& opts) const {
  switch (kind_) {
    case Kind::kInt:
      return static_cast<double>(int_value());
    case Kind::kUint:
      return static_cast<double>(uint_value());
    case Kind::kFloat:
      return float_value();
    case Kind::kString:
      return parse::ParseFloat(string_value());
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->ToFloat(opts);
    }
    default:
      return kErrTypeMismatch;
  }
}

Result<ConfigPtr> Value::ToConfig(const Options& opts) const {
  switch (kind_) {
    case Kind::kNil: {
      ConfigPtr c = Config::New();
      c->SetCtx(leaf().ctx);
      return c;
    }
    case Kind::kSub:
      return sub();
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->ToConfig(opts);
    }
    default:
      return kErrTypeMismatch;
  }
}

Result<TypeInfo> Value::Typ(const Options& opts) const {
  switch (kind_) {
    case Kind::kNil:
      return TypeInfo{"any", Kind::kSub};
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, Resolved(opts));
      return r->Typ(opts);
    }
    default:
      return TypeInfo{KindName(kind_), kind_};
  }
}

}  // namespace qx::conftree
