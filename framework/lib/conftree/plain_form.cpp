#include "framework/lib/conftree/plain_form.h"

#include <string>
#include <utility>

#include "framework/lib/conftree/raise.h"

namespace qx::conftree {

namespace {

// The plain form of a value and of a tree, in one walk for both uses: with `kBuild` the form
// is made into `*out`; without, the walk only resolves what the form would resolve, in the
// same order and with the same field levels, so that both answer the same errors.
template <bool kBuild>
Error PlainOfTree(const Config& tree, const Options& opts, Any* out);

template <bool kBuild>
Error PlainOfValue(const Value& v, const Options& opts, Any* out) {
  switch (v.kind()) {
    case Kind::kNil:
      if constexpr (kBuild) *out = Any();
      return Error();
    case Kind::kBool:
      if constexpr (kBuild) *out = Any(v.bool_value());
      return Error();
    case Kind::kInt:
      if constexpr (kBuild) *out = Any(v.int_value());
      return Error();
    case Kind::kUint:
      if constexpr (kBuild) *out = Any(v.uint_value());
      return Error();
    case Kind::kFloat:
      if constexpr (kBuild) *out = Any(v.float_value());
      return Error();
    case Kind::kString:
      if constexpr (kBuild) *out = Any(v.string_value());
      return Error();
    case Kind::kSub:
      return PlainOfTree<kBuild>(*v.sub(), opts, out);
    case Kind::kDynamic: {
      QX_ASSIGN_OR_RETURN(ValuePtr r, v.Resolved(opts));
      return PlainOfValue<kBuild>(*r, opts, out);
    }
  }
  if constexpr (kBuild) *out = Any();
  return Error();
}

template <bool kBuild>
Error PlainOfTree(const Config& tree, const Options& opts, Any* out) {
  const auto& fields = tree.Fields();
  const ValueList& list = tree.ListEntries();
  const size_t m = tree.ListLen();
  if (fields.empty() && m == 0) {
    if constexpr (kBuild) *out = tree.IsArray() ? Any(AnyList{}) : Any(AnyMap{});
    return Error();
  }
  if (fields.empty()) {
    // The gaps stay gaps: the plain form costs what the list keeps.
    AnyList items;
    if constexpr (kBuild) items.reserve(list.stored());
    for (size_t k = 0; k < list.stored(); ++k) {
      FieldLevel level(opts);
      Any a;
      QX_RETURN_IF_ERROR(PlainOfValue<kBuild>(*list.value(k), opts, &a));
      if constexpr (kBuild) items.Set(list.position(k), std::move(a));
    }
    if constexpr (kBuild) {
      items.AppendGaps(m - items.size());
      *out = Any(std::move(items));
    }
    return Error();
  }
  AnyMap map;
  for (const auto& [name, v] : fields) {
    FieldLevel level(opts);
    Any a;
    QX_RETURN_IF_ERROR(PlainOfValue<kBuild>(*v, opts, &a));
    if constexpr (kBuild) map.Set(name, std::move(a));
  }
  for (size_t i = 0; i < m; ++i) {
    FieldLevel level(opts);
    Any a;
    QX_RETURN_IF_ERROR(PlainOfValue<kBuild>(*tree.ListAt(i), opts, &a));
    if constexpr (kBuild) map.Set(std::to_string(i), std::move(a));
  }
  if constexpr (kBuild) *out = Any(std::move(map));
  return Error();
}

}  // namespace

Result<Any> Value::Reify(const Options& opts) const {
  Any out;
  QX_RETURN_IF_ERROR(PlainOfValue<true>(*this, opts, &out));
  return out;
}

Result<Any> Config::ReifyWith(const Options& opts) const {
  Any out;
  QX_RETURN_IF_ERROR(PlainOfTree<true>(*this, opts, &out));
  return out;
}

Error CheckPlainForm(const Config& tree, const OptionList& list) {
  const Options opts = MakeOptions(list);
  // The steps of unpacking into a map of Any (unpack_merge.h: ReifyMap, then ReifyPrimitive
  // for each entry): a level per named field, nulls left out, a deferred value resolved at
  // its place, then the plain form of what it gave, its failure named at the field.
  for (const auto& [name, v] : tree.Fields()) {
    FieldLevel level(opts);
    if (IsNil(v)) continue;
    ValuePtr r = v;
    if (v->IsDynamic()) {
      Result<ValuePtr> resolved = v->Resolved(opts);
      if (!resolved) return detail::RaisePathAt(*v, resolved.error());
      r = *resolved;
    }
    if (Error err = PlainOfValue<false>(*r, opts, nullptr)) return detail::RaisePathAt(*v, err);
  }
  return Error();
}

}  // namespace qx::conftree
