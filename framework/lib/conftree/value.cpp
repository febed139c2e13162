#include "framework/lib/conftree/value.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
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
  } else {
    static_cast<Value::Leaf*>(v)->~Leaf();
  }
  DropLink(counts);
}

namespace {
constexpr size_t AlignedTo8(size_t n) { return (n + 7) & ~size_t{7}; }
}  // namespace

size_t Value::Leaf::ContentSize(Kind kind, size_t text_size) {
  switch (kind) {
    case Kind::kNil:
      return 0;
    case Kind::kString:
      return std::max(text_size, sizeof(uint64_t));
    case Kind::kDynamic:
      return sizeof(DynRef);
    default:
      return sizeof(uint64_t);
  }
}

size_t Value::Leaf::TailSize(Kind kind, size_t text_size, bool raw) {
  const size_t content = ContentSize(kind, text_size);
  return raw ? AlignedTo8(content) + sizeof(std::string) : content;
}

Value::Leaf::Leaf(Kind kind, std::string_view text, bool raw) : Value(kind) {
  static_assert(sizeof(Leaf) % alignof(DynRef) == 0 && alignof(DynRef) <= 8 &&
                alignof(std::string) <= 8);
  if (kind == Kind::kString) {
    // 40 bits of length: more than any text in memory.
    text_high_ = static_cast<uint8_t>(text.size() >> 32);
    text_low_ = static_cast<uint32_t>(text.size());
    std::memset(content(), 0, ContentSize(kind, text.size()));
    if (!text.empty()) std::memcpy(content(), text.data(), text.size());
  } else if (kind == Kind::kDynamic) {
    new (content()) DynRef{0, nullptr};
  } else if (kind != Kind::kNil) {
    new (content()) uint64_t{0};
  }
  if (raw) {
    new (content() + AlignedTo8(ContentSize(kind, text_size()))) std::string();
    leaf_bits_ |= kRawLeaf;
  }
}

Value::Leaf::~Leaf() {
  if (kind() == Kind::kDynamic) as<DynRef>().~DynRef();
  if (leaf_bits_ & kRawLeaf) {
    using std::string;
    raw().~string();
  }
}

std::string& Value::Leaf::raw() {
  return *std::launder(
      reinterpret_cast<std::string*>(content() + AlignedTo8(ContentSize(kind(), text_size()))));
}

NodeRef<Value::Leaf> Value::NewLeaf(Kind kind, Context ctx, MetaPtr meta, std::string_view text,
                                    bool raw) {
  // A tree holds many leaves: with its counts (node_ref.h) a leaf of 32 bytes and 8 of
  // content takes a 64-byte chunk of the allocator, as does a text of up to 16 characters.
  static_assert(sizeof(Leaf) <= 32);
  NodeRef<Leaf> v = MakeNodeWithTail<Leaf>(Leaf::TailSize(kind, text.size(), raw), kind, text, raw);
  v->ctx = std::move(ctx);
  v->meta = std::move(meta);
  return v;
}

ValuePtr Value::NewNil(Context ctx, MetaPtr meta) {
  return NewLeaf(Kind::kNil, std::move(ctx), std::move(meta));
}

ValuePtr Value::NewBool(Context ctx, MetaPtr meta, bool b) {
  auto v = NewLeaf(Kind::kBool, std::move(ctx), std::move(meta));
  v->as<bool>() = b;
  return v;
}

ValuePtr Value::NewInt(Context ctx, MetaPtr meta, int64_t i) {
  auto v = NewLeaf(Kind::kInt, std::move(ctx), std::move(meta));
  v->as<int64_t>() = i;
  return v;
}

ValuePtr Value::NewUint(Context ctx, MetaPtr meta, uint64_t u) {
  auto v = NewLeaf(Kind::kUint, std::move(ctx), std::move(meta));
  v->as<uint64_t>() = u;
  return v;
}

ValuePtr Value::NewFloat(Context ctx, MetaPtr meta, double f) {
  auto v = NewLeaf(Kind::kFloat, std::move(ctx), std::move(meta));
  v->as<double>() = f;
  return v;
}

ValuePtr Value::NewString(Context ctx, MetaPtr meta, std::string_view s) {
  return NewLeaf(Kind::kString, std::move(ctx), std::move(meta), s);
}

ValuePtr Value::NewSub(ConfigPtr tree) { return tree; }

ConfigPtr Value::sub() const { return ConfigPtr(static_cast<Config*>(const_cast<Value*>(this))); }

template <class From>
void Value::AssignContent(From&& from, Leaf& to) {
  // A text was copied when `to` was made for it.
  switch (from.kind_) {
    case Kind::kDynamic:
      if constexpr (std::is_lvalue_reference_v<From>) {
        to.as<DynRef>() = from.template as<DynRef>();
      } else {
        to.as<DynRef>() = std::move(from.template as<DynRef>());
      }
      break;
    case Kind::kBool:
      to.as<bool>() = from.template as<bool>();
      break;
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat:
      to.as<uint64_t>() = from.template as<uint64_t>();
      break;
    default:
      break;
  }
}

ValuePtr Value::NewDynamic(Context ctx, MetaPtr meta, std::shared_ptr<const DynValue> dyn) {
  auto v = NewLeaf(Kind::kDynamic, std::move(ctx), std::move(meta));
  DynRef& d = v->as<DynRef>();
  d.value = std::move(dyn);
  d.id = g_dyn_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return v;
}

uint64_t Value::dyn_id() const { return kind_ == Kind::kDynamic ? leaf().as<DynRef>().id : 0; }

const std::shared_ptr<const DynValue>& Value::dyn() const {
  static const std::shared_ptr<const DynValue> kNone;
  return kind_ == Kind::kDynamic ? leaf().as<DynRef>().value : kNone;
}

const std::string* Value::raw_text() const {
  if (kind_ == Kind::kSub) return static_cast<const Config&>(*this).raw_text();
  if (leaf_bits_ & kRawLeaf) return &leaf().raw();
  return nullptr;
}

ValuePtr Value::WithRawText(ValuePtr v, std::string text) {
  if (v->kind_ == Kind::kSub) {
    static_cast<Config&>(*v).SetRawText(std::move(text));
    return v;
  }
  Leaf& from = v->leaf();
  NodeRef<Leaf> out =
      NewLeaf(from.kind_, std::move(from.ctx), std::move(from.meta),
              from.kind_ == Kind::kString ? from.string_value() : std::string_view(), true);
  AssignContent(std::move(from), *out);
  out->raw() = std::move(text);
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
      auto v = NewLeaf(kind_, std::move(ctx), leaf().meta,
                       kind_ == Kind::kString ? string_value() : std::string_view());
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
