// Merging a tree's values into typed storage, the work of unpacking (unpack.h): hooks first,
// then pointers, fixed arrays, text-keyed maps (filled in place), lists (by the handling code:
// merge, replace, append, prepend), records (filled in a copy, stored back when complete) and
// plain values. Instantiated once per storage type.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <ratio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/field_table.h"
#include "framework/lib/conftree/unpack_checks.h"
#include "framework/lib/conftree/unpack_hooks.h"
#include "framework/lib/conftree/unpack_steps.h"
#include "framework/lib/conftree/unpack_traits.h"

namespace qx::conftree::detail {

template <class T>
Error MergeValue(T& s, const ValuePtr& v, const FieldCtx& fc);

template <class T>
Error CallHook(T& s, const ValuePtr& v, const FieldCtx& fc) {
  if (IsNil(v)) return Error();
  const Options& opts = *fc.opts;
  Error err;
  if constexpr (Unpacker<T>) {
    Result<Any> a = v->Reify(opts);
    err = a ? s.Unpack(*a) : a.error();
  } else if constexpr (BoolUnpacker<T>) {
    Result<bool> b = v->ToBool(opts);
    err = b ? s.Unpack(*b) : b.error();
  } else if constexpr (IntUnpacker<T>) {
    Result<int64_t> i = v->ToInt(opts);
    err = i ? s.Unpack(*i) : i.error();
  } else if constexpr (UintUnpacker<T>) {
    Result<uint64_t> u = v->ToUint(opts);
    err = u ? s.Unpack(*u) : u.error();
  } else if constexpr (FloatUnpacker<T>) {
    Result<double> f = v->ToFloat(opts);
    err = f ? s.Unpack(*f) : f.error();
  } else if constexpr (StringUnpacker<T>) {
    Result<ValuePtr> r = ResolveAt(v, opts);
    if (!r) return r.error();
    Result<std::string> t = TextOf(v, *r, opts);
    if (!t) return t.error();
    err = s.Unpack(std::string_view(*t));
  } else {
    Result<ConfigPtr> c = v->ToConfig(opts);
    err = c ? s.Unpack(*c) : c.error();
  }
  if (err) return PathErrorAt(*v, err);
  return RunChecks(s, *v, fc);
}

template <class T>
Result<T> ConvertPrimitive(const ValuePtr& v, const ValuePtr& r, const FieldCtx& fc) {
  const Options& opts = *fc.opts;
  if constexpr (std::is_same_v<T, bool>) {
    Result<bool> b = r->ToBool(opts);
    if (!b) return ConversionError(opts, r, b.error(), "bool");
    return *b;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    Result<int64_t> i = r->ToInt(opts);
    if (!i) return ConversionError(opts, r, i.error(), "int");
    if (*i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max()) {
      return ConversionError(opts, r, kErrIntegerOverflow, "int");
    }
    return static_cast<T>(*i);
  } else if constexpr (std::is_integral_v<T>) {
    Result<uint64_t> u = r->ToUint(opts);
    if (!u) return ConversionError(opts, r, u.error(), "uint");
    if (*u > std::numeric_limits<T>::max()) {
      return ConversionError(opts, r, kErrIntegerOverflow, "uint");
    }
    return static_cast<T>(*u);
  } else if constexpr (std::is_floating_point_v<T>) {
    Result<double> f = r->ToFloat(opts);
    if (!f) return ConversionError(opts, r, f.error(), "float");
    if constexpr (sizeof(T) < sizeof(double)) {
      if (*f > std::numeric_limits<T>::max() || *f < std::numeric_limits<T>::lowest()) {
        if (*f == *f && *f != std::numeric_limits<double>::infinity() &&
            *f != -std::numeric_limits<double>::infinity()) {
          return ConversionError(opts, r, kErrIntegerOverflow, "float");
        }
      }
    }
    return static_cast<T>(*f);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TextOf(v, r, opts);
  } else if constexpr (std::is_same_v<T, SecretString>) {
    return SecretOf(v, r, opts);
  } else if constexpr (IsDuration<T>::value) {
    static_assert(std::ratio_less_equal_v<std::nano, typename T::period>,
                  "durations finer than nanoseconds are not supported");
    QX_ASSIGN_OR_RETURN(Duration d, DurationOf(v, r, opts));
    return std::chrono::duration_cast<T>(d);
  } else if constexpr (std::is_same_v<T, Regexp>) {
    return RegexpOf(r, opts);
  } else if constexpr (std::is_same_v<T, Any>) {
    // The plain form reads every value below this one: a failure there names this place.
    Result<Any> plain = r->Reify(opts);
    if (!plain) return PathErrorAt(*v, plain.error());
    return plain;
  } else {
    static_assert(sizeof(T) == 0, "type cannot be unpacked from configuration");
  }
}

template <class T>
Error ReifyPrimitive(T& s, const ValuePtr& v, const FieldCtx& fc) {
  QX_ASSIGN_OR_RETURN(ValuePtr r, ResolveAt(v, *fc.opts));
  if (r->kind() == Kind::kNil && !std::is_same_v<T, Any>) {
    T zero{};
    if constexpr (Initializer<T>) zero.InitDefaults();
    s = std::move(zero);
    return Error();
  }
  QX_ASSIGN_OR_RETURN(T out, ConvertPrimitive<T>(v, r, fc));
  QX_RETURN_IF_ERROR(RunChecks(out, *v, fc));
  s = std::move(out);
  return Error();
}

// Fills the record `s` in place: for storage that its caller lets go of on an error (a fresh
// list element, the value a pointer is to take), which needs no copy to fill.
template <class T>
Error FillStruct(T& s, const ConfigPtr& tree, const FieldCtx& fc) {
  if constexpr (Initializer<T>) s.InitDefaults();
  QX_RETURN_IF_ERROR(
      ReifyRecordFields(&s, T::ConfigFields().fields(), tree, *fc.opts, fc.previous));
  if constexpr (Validator<T>) {
    if (Error err = s.Validate()) return ValidationBelow(*tree, "", err);
  }
  return Error();
}

// Fills a copy of the record `s`, stored back when complete.
template <class T>
Error ReifyStruct(T& s, const ConfigPtr& tree, const FieldCtx& fc) {
  T tmp = s;
  QX_RETURN_IF_ERROR(FillStruct(tmp, tree, fc));
  s = std::move(tmp);
  return Error();
}

template <class M>
Error ReifyMap(M& s, const ValuePtr& v, const FieldCtx& fc) {
  using U = typename M::mapped_type;
  const Options& opts = *fc.opts;
  Result<ConfigPtr> tree = v->ToConfig(opts);
  if (!tree) return ExpectedObject(opts, v);
  if constexpr (Initializer<M>) s.InitDefaults();
  const Config& t = **tree;
  if (t.FieldCount() > 0) {
    FieldCtx entry_fc{fc.opts, fc.handling, nullptr};
    for (const auto& [name, ev] : t.Fields()) {
      FieldLevel level(opts);
      auto it = s.find(name);
      if (it != s.end()) {
        U copy = it->second;
        QX_RETURN_IF_ERROR(MergeValue(copy, ev, entry_fc));
        it->second = std::move(copy);
        continue;
      }
      if constexpr (std::is_same_v<U, Any>) {
        if (IsNil(ev)) continue;  // a null leaves the key out
      }
      U fresh{};
      QX_RETURN_IF_ERROR(MergeValue(fresh, ev, entry_fc));
      s.emplace(name, std::move(fresh));
    }
    return RunChecks(s, *v, fc);
  }
  QX_RETURN_IF_ERROR(RunChecks(s, *v, fc));
  if (Error err = CheckRecursive(s, nullptr, opts)) return ValidationAt(*v, err);
  return Error();
}

// Element `i` of `out` is filled: it follows the one before it.
template <class L>
void FollowInList(L& out, size_t i) {
  if constexpr (ListFollower<typename L::value_type>) {
    if (i > 0) out[i].UnpackedAfter(out[i - 1]);
  }
}

// Fills the element `e` of a list being made (let go of on an error) from `ev`, an entry of a
// list whose entry `prev_ev` filled `prev`, fresh, just before `e`: the fields of a fresh `e`
// may take members of `prev` whose values' plain forms are equal (field_entries.h). A record
// is filled in place; any other type is merged.
template <class U>
Error FillAfter(U& e, const ValuePtr& ev, const U* prev, const ValuePtr* prev_ev,
                const FieldCtx& fc) {
  if constexpr (Record<U> && !HasUnpackHook<U>) {
    if (prev != nullptr && (*prev_ev)->IsSub() && ev->IsSub()) {
      const PreviousElement previous{prev, &static_cast<const Config&>(**prev_ev)};
      FieldCtx element_fc = fc;
      element_fc.previous = &previous;
      return FillStruct(e, ev->sub(), element_fc);
    }
    Result<ConfigPtr> tree = ev->ToConfig(*fc.opts);
    if (!tree) return ExpectedObject(*fc.opts, ev);
    return FillStruct(e, *tree, fc);
  }
  return MergeValue(e, ev, fc);
}

template <class L>
Error MergeList(L& s, const ValuePtr& v, const FieldCtx& fc) {
  using U = typename L::value_type;
  const Options& opts = *fc.opts;
  QX_ASSIGN_OR_RETURN(const ListItems values, CastArr(v, opts));
  uint8_t code = fc.handling != 0 ? fc.handling : opts.config_value_handling;
  size_t n = values.size();
  size_t m = s.size();
  L out;
  auto check_kept = [&](const U& e) -> Error {
    if (Error err = CheckRecursive(e, nullptr, opts)) return ValidationAt(*v, err);
    return Error();
  };
  // The last element filled fresh by fill_new, and its entry.
  const U* last_new = nullptr;
  const ValuePtr* last_new_ev = nullptr;
  // `out` has room for every element: the ones it holds keep their places.
  auto fill_new = [&](const ValuePtr& ev) -> Error {
    U& fresh = out.emplace_back();
    QX_RETURN_IF_ERROR(FillAfter(fresh, ev, last_new, last_new_ev, fc));
    FollowInList(out, out.size() - 1);
    last_new = &out.back();
    last_new_ev = &ev;
    return Error();
  };
  // Element i of `out`, fresh when i >= m, follows element i - 1 when that one was fresh too.
  auto fill_at = [&](size_t i) -> Error {
    const bool after_fresh = i > m;
    QX_RETURN_IF_ERROR(FillAfter(out[i], values[i], after_fresh ? &out[i - 1] : nullptr,
                                 after_fresh ? &values[i - 1] : nullptr, fc));
    FollowInList(out, i);
    return Error();
  };
  switch (code) {
    case kHandlingReplace:
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        out.push_back(i < m ? s[i] : U{});
        QX_RETURN_IF_ERROR(fill_at(i));
      }
      break;
    case kHandlingAppend:
      out.reserve(m + n);
      for (const U& e : s) {
        QX_RETURN_IF_ERROR(check_kept(e));
        out.push_back(e);
      }
      for (const ValuePtr& ev : values) QX_RETURN_IF_ERROR(fill_new(ev));
      break;
    case kHandlingPrepend:
      out.reserve(m + n);
      for (const ValuePtr& ev : values) QX_RETURN_IF_ERROR(fill_new(ev));
      for (const U& e : s) {
        QX_RETURN_IF_ERROR(check_kept(e));
        out.push_back(e);
      }
      break;
    default:
      out = s;
      if (out.size() < n) out.resize(n);
      for (size_t i = 0; i < n; ++i) QX_RETURN_IF_ERROR(fill_at(i));
      for (size_t i = n; i < m; ++i) QX_RETURN_IF_ERROR(check_kept(out[i]));
      break;
  }
  QX_RETURN_IF_ERROR(RunChecks(out, *v, fc));
  s = std::move(out);
  return Error();
}

template <class A>
Error MergeArray(A& s, const ValuePtr& v, const FieldCtx& fc) {
  const Options& opts = *fc.opts;
  QX_ASSIGN_OR_RETURN(const ListItems values, CastArr(v, opts));
  if (values.size() != s.size()) return ArraySizeMismatch(*v, values.size(), s.size());
  A out = s;
  for (size_t i = 0; i < values.size(); ++i) {
    QX_RETURN_IF_ERROR(MergeValue(out[i], values[i], fc));
  }
  QX_RETURN_IF_ERROR(RunChecks(out, *v, fc));
  s = std::move(out);
  return Error();
}

template <class T>
Error MergeValue(T& s, const ValuePtr& v, const FieldCtx& fc) {
  const Options& opts = *fc.opts;
  if constexpr (std::is_same_v<T, ConfigPtr>) {
    Result<ConfigPtr> tree = v->ToConfig(opts);
    if (!tree) return ExpectedObject(opts, v);
    if (!s) {
      s = *tree;  // the sub-tree node itself, shared
      return Error();
    }
    if (s == *tree) return Error();
    return MergeTrees(opts, *s, **tree);
  } else if constexpr (kIsPointer<T>) {
    if (IsNil(v)) return Error();  // a null does not clear a pointer
    if (s) return MergeValue(*s, v, fc);
    Pointee<T> fresh{};
    if constexpr (Record<Pointee<T>> && !HasUnpackHook<Pointee<T>>) {
      Result<ConfigPtr> tree = v->ToConfig(opts);
      if (!tree) return ExpectedObject(opts, v);
      QX_RETURN_IF_ERROR(FillStruct(fresh, *tree, fc));
    } else {
      QX_RETURN_IF_ERROR(MergeValue(fresh, v, fc));
    }
    if constexpr (IsOptional<T>::value) {
      s = std::move(fresh);
    } else if constexpr (IsUniquePtr<T>::value) {
      s = std::make_unique<Pointee<T>>(std::move(fresh));
    } else {
      s = std::make_shared<Pointee<T>>(std::move(fresh));
    }
    return Error();
  } else if constexpr (HasUnpackHook<T>) {
    return CallHook(s, v, fc);
  } else if constexpr (IsArray<T>::value) {
    return MergeArray(s, v, fc);
  } else if constexpr (IsStringMap<T>::value) {
    return ReifyMap(s, v, fc);
  } else if constexpr (IsVector<T>::value) {
    return MergeList(s, v, fc);
  } else if constexpr (Record<T>) {
    Result<ConfigPtr> tree = v->ToConfig(opts);
    if (!tree) return ExpectedObject(opts, v);
    return ReifyStruct(s, *tree, fc);
  } else {
    return ReifyPrimitive(s, v, fc);
  }
}

// A whole tree into a target.
template <class T>
Error ReifyInto(T& t, const ConfigPtr& tree, const FieldCtx& fc) {
  if constexpr (std::is_same_v<T, ConfigPtr>) {
    if (!t) t = Config::New();
    return MergeTrees(*fc.opts, *t, *tree);
  } else if constexpr (kIsPointer<T>) {
    if (!t) {
      if constexpr (IsOptional<T>::value) {
        t.emplace();
      } else if constexpr (IsUniquePtr<T>::value) {
        t = std::make_unique<Pointee<T>>();
      } else {
        t = std::make_shared<Pointee<T>>();
      }
    }
    return ReifyInto(*t, tree, fc);
  } else if constexpr (HasUnpackHook<T>) {
    return CallHook(t, tree->AsValue(), fc);
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    return MergeValue(t, tree->AsValue(), fc);
  } else if constexpr (IsStringMap<T>::value) {
    return ReifyMap(t, tree->AsValue(), fc);
  } else if constexpr (Record<T>) {
    return ReifyStruct(t, tree, fc);
  } else {
    return TopLevelType(TypeName<T>(), *tree);
  }
}

}  // namespace qx::conftree::detail
