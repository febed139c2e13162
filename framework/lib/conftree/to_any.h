// A record (or any unpackable value) as a plain value, keyed by its tag keys, so that it can
// be merged into a tree: cfg->Merge(*ToAny(rec)). Its errors (a squashed field that gives no
// map, a value of a type without a plain form) name the place below the record and the
// source of the options (MetaData) as every tree error does.
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/duration.h"
#include "framework/lib/conftree/field_table.h"
#include "framework/lib/conftree/regexp.h"
#include "framework/lib/conftree/secret_string.h"
#include "framework/lib/conftree/unpack_traits.h"
#include "platform/format/format.h"

namespace qx::conftree {

namespace detail {

// Where a value being turned into its plain form sits: the options of the call and the path
// below the root, kept as a chain of parts that is joined only for an error message.
struct AnyPlace {
  const Options* opts;
  const AnyPlace* parent;
  std::string_view part;

  // The parts joined by "." (empty at the root).
  std::string Path() const;
};

// The steps that do not depend on the type (to_any.cpp).
Error RecordToAny(const void* rec, std::span<const FieldDesc> fields, AnyMap& out,
                  const AnyPlace& at);
// The errors of ToAny, at `at`.
Error UnsupportedInput(const AnyPlace& at, std::string_view type, std::string_view value);
Error SquashNeedsObject(const AnyPlace& at, std::string_view field, std::string_view type);
// A field's plain value stored under its key in `out`, or merged into `out` for a squashed
// field (whose value must then be a map; `type` names the field's type in the error, `at` is the
// record's place).
Error StoreFieldAny(Result<Any> a, const FieldDesc& f, const std::type_info& type, AnyMap& out,
                    const AnyPlace& at);

// A value in a literal-like form for messages: its String() when it has one, else the form %#v
// prints, else its type name and "{...}".
template <class T>
std::string DebugText(const T& x) {
  if constexpr (requires {
                  { x.String() } -> std::convertible_to<std::string>;
                }) {
    return std::string(x.String());
  } else if constexpr (std::is_constructible_v<format::Arg, const T&>) {
    return format::Sprintf("%#v", x);
  } else {
    return TypeName<T>() + "{...}";
  }
}

// GCC 12 reports moved-from variant alternatives of Any as maybe-uninitialized here at -O2;
// the values are fully constructed.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <class T>
Result<Any> ToAnyImpl(const T& x, const AnyPlace& at) {
  if constexpr (std::is_same_v<T, ConfigPtr>) {
    return Any(x);
  } else if constexpr (kIsPointer<T>) {
    if (!x) return Any();
    return ToAnyImpl(*x, at);
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Any(x);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Any>) {
    return Any(x);
  } else if constexpr (std::is_same_v<T, SecretString>) {
    return Any(x.raw());
  } else if constexpr (IsDuration<T>::value) {
    return Any(std::chrono::duration_cast<Duration>(x));
  } else if constexpr (std::is_same_v<T, Regexp>) {
    return Any(x.pattern());
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    AnyList out;
    for (const auto& e : x) {
      const std::string index = std::to_string(out.size());
      QX_ASSIGN_OR_RETURN(Any a, ToAnyImpl(e, AnyPlace{at.opts, &at, index}));
      out.push_back(std::move(a));
    }
    return Any(std::move(out));
  } else if constexpr (IsStringMap<T>::value) {
    AnyMap out;
    for (const auto& [k, e] : x) {
      QX_ASSIGN_OR_RETURN(Any a, ToAnyImpl(e, AnyPlace{at.opts, &at, k}));
      out.Set(k, std::move(a));
    }
    return Any(std::move(out));
  } else if constexpr (Record<T>) {
    AnyMap out;
    QX_RETURN_IF_ERROR(RecordToAny(&x, T::ConfigFields().fields(), out, at));
    return Any(std::move(out));
  } else {
    return UnsupportedInput(at, TypeName<T>(), DebugText(x));
  }
}

template <class T, auto Member>
Error FieldToAny(const void* rec, const FieldDesc& f, AnyMap& out, const AnyPlace& at) {
  const auto& field = static_cast<const T*>(rec)->*Member;
  // A squashed field's entries sit in the record itself, so it stays at the record's place.
  const AnyPlace below{at.opts, &at, f.key};
  return StoreFieldAny(ToAnyImpl(field, f.tags.squash ? at : below), f,
                       typeid(std::remove_cvref_t<decltype(field)>), out, at);
}

#pragma GCC diagnostic pop

}  // namespace detail

// `x` as a plain value; `opts` give the source named in its errors.
template <class T>
Result<Any> ToAny(const T& x, const OptionList& opts = {}) {
  const Options o = MakeOptions(opts);
  return detail::ToAnyImpl(x, detail::AnyPlace{&o, nullptr, {}});
}

}  // namespace qx::conftree
