// Unpacking a configuration tree into typed records.
//
//   struct Server {
//     std::string host = "localhost";       // defaults are the record's own initialisers
//     int64_t port = 80;
//     std::vector<std::string> tags;
//     std::optional<Duration> timeout;      // optional / shared_ptr / unique_ptr: pointers
//     SecretString password;
//     static const FieldTable<Server>& ConfigFields() {
//       static const FieldTable<Server> kFields{
//           QX_CONF_FIELD(Server, host, "", "required"),
//           QX_CONF_FIELD(Server, port, "listen.port", "min=1, max=65535"),
//           QX_CONF_FIELD(Server, tags, ",append"),
//           QX_CONF_FIELD(Server, timeout),
//           QX_CONF_FIELD(Server, password),
//       };
//       return kFields;
//     }
//   };
//   Server s;                             // pre-filled with defaults
//   if (Error err = cfg->Unpack(&s, opts)) ...
//
// Each table entry is (declared name, member, config tag text, validate text). The tag's key
// is a path (split by the PathSep option); an empty key is the declared name in lower case.
// Tag options: "inline"/"squash", "ignore", "merge", "replace", "append", "prepend".
// Unpacking merges: what the tree does not name keeps its value; keys that match no field are
// ignored; records and lists are filled in a copy and stored back only when complete; maps
// are filled in place.
//
// Field types: bool, integers, floats, std::string, SecretString, std::chrono durations (a
// number counts seconds; texts such as 30s, 1.5h), Regexp, Any (the plain form), ConfigPtr
// (the sub-tree itself, shared), records with a field table, std::vector, std::array,
// std::map / std::unordered_map with std::string keys, std::optional, std::shared_ptr and
// std::unique_ptr (records are copied while filled, so record members use optional or
// shared_ptr; unique_ptr serves as a top-level target). Another type fails to compile unless
// it has a hook.
//
// Hooks, found in this order (exact signatures):
//   Error Unpack(const Any& plain);        Unpacker: the value's plain form
//   Error Unpack(bool);  Error Unpack(int64_t);  Error Unpack(uint64_t);  Error Unpack(double);
//   Error Unpack(std::string_view);        the value converted
//   Error Unpack(const ConfigPtr& tree);   the value as a tree
//   void InitDefaults();                   called on a record, map or value before it is filled
//   Error Validate() const;                called after a value is filled
//
// Null versus empty lists: a std::vector always has storage, so the validators see an empty
// vector as an empty list ("required" fails with "empty array", "nonzero" with "empty array").
// A field that must tell "not given" from "given empty" is a std::optional<std::vector<T>>:
// a null optional is a null list ("required" fails with "missing required field", "nonzero"
// passes), and an explicit empty list in the file gives an engaged empty vector.
#pragma once

#include <array>
#include <cfloat>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/duration.h"
#include "framework/lib/conftree/errors.h"
#include "framework/lib/conftree/node_source.h"
#include "framework/lib/conftree/regexp.h"
#include "framework/lib/conftree/secret_string.h"
#include "framework/lib/conftree/tags.h"
#include "framework/lib/conftree/validator.h"
#include "platform/format/format.h"

namespace qx::conftree {

// --- hooks ---
template <class T>
concept Unpacker = requires {
  static_cast<Error (T::*)(const Any&)>(&T::Unpack);
};
template <class T>
concept BoolUnpacker = requires {
  static_cast<Error (T::*)(bool)>(&T::Unpack);
};
template <class T>
concept IntUnpacker = requires {
  static_cast<Error (T::*)(int64_t)>(&T::Unpack);
};
template <class T>
concept UintUnpacker = requires {
  static_cast<Error (T::*)(uint64_t)>(&T::Unpack);
};
template <class T>
concept FloatUnpacker = requires {
  static_cast<Error (T::*)(double)>(&T::Unpack);
};
template <class T>
concept StringUnpacker = requires {
  static_cast<Error (T::*)(std::string_view)>(&T::Unpack);
};
template <class T>
concept ConfigUnpacker = requires {
  static_cast<Error (T::*)(const ConfigPtr&)>(&T::Unpack);
};
template <class T>
concept HasUnpackHook = Unpacker<T> || BoolUnpacker<T> || IntUnpacker<T> || UintUnpacker<T> ||
    FloatUnpacker<T> || StringUnpacker<T> || ConfigUnpacker<T>;
template <class T>
concept Initializer = requires(T& t) {
  t.InitDefaults();
};
template <class T>
concept Validator = requires(const T& t) {
  { t.Validate() } -> std::same_as<Error>;
};

namespace detail {

// What one record field is read with.
struct FieldCtx {
  const Options* opts;
  uint8_t handling;                             // the tag's handling code
  const std::vector<ValidatorTag>* validators;  // the field's validators, or nullptr
};

}  // namespace detail

namespace detail {

// Where a value being turned into its plain form (ToAny) sits: the options of the call and the
// path below the root, kept as a chain of parts that is joined only for an error message.
struct AnyPlace {
  const Options* opts;
  const AnyPlace* parent;
  std::string_view part;

  // The parts joined by "." (empty at the root).
  std::string Path() const;
};

}  // namespace detail

// A field's entry points for typed decoding of document nodes (node_decode.h): the member's
// storage; the node decoded into the member; for a text-keyed map member, the node into a new
// entry under a key (null for other members); for a record member, that record's layout (null
// for others).
struct FieldDecode {
  void* (*member)(void* rec) = nullptr;
  Error (*decode)(void* member, NodeSource& src, bool& good) = nullptr;
  Error (*decode_entry)(void* map, const std::string& key, NodeSource& src) = nullptr;
  Result<std::shared_ptr<const RecordLayout>> (*decode_layout)() = nullptr;
};

// One entry of a record's field table, type-erased.
struct FieldDesc {
  std::string_view name;      // declared name
  std::string_view tag;       // config tag text, verbatim
  std::string_view validate;  // validate text, verbatim
  TagOptions tags;            // the tag, parsed
  std::string key;            // the tag's key, or the name in lower case
  Error (*read)(void* rec, const FieldDesc& f, const ConfigPtr& tree, const detail::FieldCtx& fc);
  Error (*fill_inline)(void* rec, const FieldDesc& f, const ConfigPtr& tree,
                       const detail::FieldCtx& fc);
  Error (*check)(const void* rec, const detail::FieldCtx& fc);
  Error (*to_any)(const void* rec, const FieldDesc& f, AnyMap& out, const detail::AnyPlace& at);
  FieldDecode decoding;
};

template <class T>
struct TypedField {
  FieldDesc desc;
};

template <class T>
class FieldTable {
 public:
  FieldTable(std::initializer_list<TypedField<T>> fields) {
    fields_.reserve(fields.size());
    for (const TypedField<T>& f : fields) fields_.push_back(f.desc);
  }
  std::span<const FieldDesc> fields() const { return fields_; }

 private:
  std::vector<FieldDesc> fields_;
};

// A type with a field table: `static const FieldTable<T>& ConfigFields();`.
template <class T>
concept Record = requires {
  { T::ConfigFields() } -> std::same_as<const FieldTable<T>&>;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class U>
struct IsUniquePtr<std::unique_ptr<U>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {};
template <>
struct IsSharedPtr<ConfigPtr> : std::false_type {};
template <class T>
struct PointeeOf {
  using type = std::remove_cvref_t<decltype(*std::declval<T&>())>;
};
template <class T>
using Pointee = typename PointeeOf<T>::type;
template <class T>
inline constexpr bool kIsPointer =
    IsOptional<T>::value || IsUniquePtr<T>::value || IsSharedPtr<T>::value;

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class U, size_t N>
struct IsArray<std::array<U, N>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class U, class C, class A>
struct IsStringMap<std::map<std::string, U, C, A>> : std::true_type {};
template <class U, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, U, H, E, A>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class M>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};

std::string Demangle(const std::type_info& t);
template <class T>
std::string TypeName() {
  return Demangle(typeid(T));
}

// Non-template steps (unpack.cpp).
Error ReifyRecordFields(void* rec, std::span<const FieldDesc> fields, const ConfigPtr& tree,
                        const Options& opts);
Error CheckRecordFields(const void* rec, std::span<const FieldDesc> fields, const Options& opts);
Error RecordToAny(const void* rec, std::span<const FieldDesc> fields, AnyMap& out,
                  const AnyPlace& at);
// The value under `key` below `tree` (nullptr when missing), or a lookup error.
Result<ValuePtr> LookupField(const Config& tree, std::string_view key, const Options& opts);
// The entries a value stands for when a list is expected.
Result<std::vector<ValuePtr>> CastArr(const ValuePtr& v, const Options& opts);
// The deferred value resolved, or a path error at its place.
Result<ValuePtr> ResolveAt(const ValuePtr& v, const Options& opts);
// A text target's text: a resolved text as the resolver gave it, else the text form.
Result<std::string> TextOf(const ValuePtr& v, const ValuePtr& resolved, const Options& opts);
Result<SecretString> SecretOf(const ValuePtr& v, const ValuePtr& resolved, const Options& opts);
// A duration: numbers count seconds, texts are duration texts; a deferred value (`v`) is read
// as its text, not as the number its resolved text may read as.
Result<Duration> DurationOf(ValuePtr v, const ValuePtr& resolved, const Options& opts);
Result<Regexp> RegexpOf(const ValuePtr& v, const Options& opts);
Error ConversionError(const Options& opts, const ValuePtr& v, const Error& cause,
                      std::string_view target);
Error ExpectedObject(const Options& opts, const ValuePtr& v);
Error ValidationAt(const Value& v, const Error& cause);
Error ValidationBelow(const Config& tree, std::string_view field, const Error& cause);
Error PathErrorAt(const Value& v, const Error& cause);
Error InlineNeedsObject(const Config& tree, std::string_view field, std::string_view type);
Error TopLevelType(std::string_view type, const Config& tree);
// A fixed array's value that gives another number of entries.
Error ArraySizeMismatch(const Value& v, size_t found, size_t required);
// The errors of ToAny, at `at`.
Error UnsupportedInput(const AnyPlace& at, std::string_view type, std::string_view value);
Error SquashNeedsObject(const AnyPlace& at, std::string_view field, std::string_view type);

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
Error MergeTrees(const Options& opts, Config& target, const Config& source);
// A field-table entry with its parsed tag, key and entry points.
FieldDesc MakeField(std::string_view name, std::string_view tag, std::string_view validate,
                    decltype(FieldDesc::read) read, decltype(FieldDesc::fill_inline) fill_inline,
                    decltype(FieldDesc::check) check, decltype(FieldDesc::to_any) to_any,
                    const FieldDecode& decoding);
// A field's plain value stored under its key in `out`, or merged into `out` for a squashed
// field (whose value must then be a map; `type` names the field's type in the error, `at` is the
// record's place).
Error StoreFieldAny(Result<Any> a, const FieldDesc& f, const std::type_info& type, AnyMap& out,
                    const AnyPlace& at);

// --- validator input ---

template <class T>
ValidatorInput Describe(const T& x) {
  using K = ValidatorInput::Kind;
  ValidatorInput in;
  if constexpr (kIsPointer<T> || std::is_same_v<T, ConfigPtr>) {
    if (!x) {
      in.kind = K::kNullPointer;
      return in;
    }
    if constexpr (std::is_same_v<T, ConfigPtr>) {
      in.kind = K::kOther;
    } else {
      in = Describe(*x);
      in.via_pointer = true;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    in.kind = K::kBool;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    in.kind = K::kInt;
    in.i = x;
  } else if constexpr (std::is_integral_v<T>) {
    in.kind = K::kUint;
    in.u = x;
  } else if constexpr (std::is_floating_point_v<T>) {
    in.kind = K::kFloat;
    in.f = static_cast<double>(x);
  } else if constexpr (IsDuration<T>::value) {
    in.kind = K::kDuration;
    in.d = std::chrono::duration_cast<Duration>(x);
  } else if constexpr (std::is_same_v<T, std::string>) {
    in.kind = K::kString;
    in.len = x.size();
  } else if constexpr (std::is_same_v<T, SecretString>) {
    in.kind = K::kOtherText;
    in.len = x.raw().size();
  } else if constexpr (std::is_same_v<T, Regexp>) {
    in.kind = K::kRegexp;
    in.len = x.pattern().size();
  } else if constexpr (IsVector<T>::value) {
    in.kind = K::kList;
    in.len = x.size();
  } else if constexpr (IsArray<T>::value) {
    in.kind = K::kArray;
    in.len = x.size();
  } else if constexpr (IsStringMap<T>::value) {
    in.kind = K::kMap;
    in.len = x.size();
  } else {
    in.kind = K::kOther;
  }
  return in;
}

// --- recursive validation of values the tree did not fill ---

template <class T>
Error CheckRecursive(const T& x, const std::vector<ValidatorTag>* validators, const Options& opts) {
  if (validators != nullptr && !validators->empty()) {
    QX_RETURN_IF_ERROR(RunValidators(Describe(x), *validators));
  }
  if constexpr (kIsPointer<T>) {
    if (!x) return Error();
    return CheckRecursive(*x, nullptr, opts);
  } else {
    if constexpr (IsVector<T>::value || IsArray<T>::value) {
      for (const auto& e : x) QX_RETURN_IF_ERROR(CheckRecursive(e, nullptr, opts));
    } else if constexpr (IsStringMap<T>::value) {
      for (const auto& [k, e] : x) QX_RETURN_IF_ERROR(CheckRecursive(e, nullptr, opts));
    } else if constexpr (Record<T>) {
      QX_RETURN_IF_ERROR(CheckRecordFields(&x, T::ConfigFields().fields(), opts));
    }
    if constexpr (Validator<T>) {
      QX_RETURN_IF_ERROR(x.Validate());
    }
    return Error();
  }
}

template <class T>
Error RunChecks(const T& x, const Value& at, const FieldCtx& fc) {
  if (fc.validators != nullptr && !fc.validators->empty()) {
    if (Error err = RunValidators(Describe(x), *fc.validators)) return ValidationAt(at, err);
  }
  if constexpr (Validator<T>) {
    if (Error err = x.Validate()) return ValidationAt(at, err);
  }
  return Error();
}

// --- merging a value into storage ---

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
    return r->Reify(opts);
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

template <class T>
Error ReifyStruct(T& s, const ConfigPtr& tree, const FieldCtx& fc) {
  T tmp = s;
  if constexpr (Initializer<T>) tmp.InitDefaults();
  QX_RETURN_IF_ERROR(ReifyRecordFields(&tmp, T::ConfigFields().fields(), tree, *fc.opts));
  if constexpr (Validator<T>) {
    if (Error err = tmp.Validate()) return ValidationBelow(*tree, "", err);
  }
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

template <class L>
Error MergeList(L& s, const ValuePtr& v, const FieldCtx& fc) {
  using U = typename L::value_type;
  const Options& opts = *fc.opts;
  QX_ASSIGN_OR_RETURN(std::vector<ValuePtr> values, CastArr(v, opts));
  uint8_t code = fc.handling != 0 ? fc.handling : opts.config_value_handling;
  size_t n = values.size();
  size_t m = s.size();
  L out;
  auto check_kept = [&](const U& e) -> Error {
    if (Error err = CheckRecursive(e, nullptr, opts)) return ValidationAt(*v, err);
    return Error();
  };
  auto fill_new = [&](const ValuePtr& ev) -> Error {
    U fresh{};
    QX_RETURN_IF_ERROR(MergeValue(fresh, ev, fc));
    out.push_back(std::move(fresh));
    return Error();
  };
  switch (code) {
    case kHandlingReplace:
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        out.push_back(i < m ? s[i] : U{});
        QX_RETURN_IF_ERROR(MergeValue(out[i], values[i], fc));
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
      for (size_t i = 0; i < n; ++i) QX_RETURN_IF_ERROR(MergeValue(out[i], values[i], fc));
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
  QX_ASSIGN_OR_RETURN(std::vector<ValuePtr> values, CastArr(v, opts));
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
    QX_RETURN_IF_ERROR(MergeValue(fresh, v, fc));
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

// --- the top: a whole tree into a target ---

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

// --- field-table entries ---

// The field-table entry points come in pairs: a thin one per field (ReadField, ...), which only
// finds the member, and the work per member type (ReadMember, ...), so that a record's table
// instantiates each type's code once, not once per field.
template <class M>
Error ReadMember(M& field, const FieldDesc& f, const ConfigPtr& tree, const FieldCtx& fc) {
  QX_ASSIGN_OR_RETURN(ValuePtr v, LookupField(*tree, f.key, *fc.opts));
  if (IsNil(v)) {
    if constexpr (kIsPointer<M> || std::is_same_v<M, ConfigPtr> ||
                  (!Record<M> && !Initializer<M>)) {
      if (Error err = CheckRecursive(field, fc.validators, *fc.opts)) {
        return ValidationBelow(*tree, f.key, err);
      }
      return Error();
    } else {
      // A record (or a type with defaults) is filled from an empty tree at this place, so
      // that its own fields get their defaults and checks.
      if (!v) v = Value::NewNil(tree->ctx(), tree->meta());
    }
  }
  return MergeValue(field, v, fc);
}

template <class T, auto Member>
Error ReadField(void* rec, const FieldDesc& f, const ConfigPtr& tree, const FieldCtx& fc) {
  return ReadMember(static_cast<T*>(rec)->*Member, f, tree, fc);
}

template <class M>
Error InlineMember(M& field, const FieldDesc& f, const ConfigPtr& tree, const FieldCtx& fc) {
  if constexpr (kIsPointer<M>) {
    if (!field) return InlineNeedsObject(*tree, f.key, TypeName<M>());
    using E = std::remove_reference_t<decltype(*field)>;
    if constexpr (IsVector<E>::value || IsArray<E>::value) {
      return MergeValue(*field, tree->AsValue(), fc);
    } else if constexpr (IsStringMap<E>::value || Record<E>) {
      return ReifyInto(*field, tree, fc);
    } else {
      return InlineNeedsObject(*tree, f.key, TypeName<M>());
    }
  } else if constexpr (IsVector<M>::value || IsArray<M>::value) {
    return MergeValue(field, tree->AsValue(), fc);
  } else if constexpr (IsStringMap<M>::value || Record<M>) {
    return ReifyInto(field, tree, fc);
  } else {
    return InlineNeedsObject(*tree, f.key, TypeName<M>());
  }
}

template <class T, auto Member>
Error InlineField(void* rec, const FieldDesc& f, const ConfigPtr& tree, const FieldCtx& fc) {
  return InlineMember(static_cast<T*>(rec)->*Member, f, tree, fc);
}

template <class T, auto Member>
Error CheckField(const void* rec, const FieldCtx& fc) {
  const auto& field = static_cast<const T*>(rec)->*Member;
  return CheckRecursive(field, fc.validators, *fc.opts);
}

// --- records and values as plain values (for merging records into trees) ---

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

namespace detail {

// Typed decoding of a member's storage (defined in node_decode.h), once per member type.
template <class M>
Error DecodeMember(void* member, NodeSource& src, bool& good);
template <class M>
Error DecodeMapEntry(void* map, const std::string& key, NodeSource& src);
template <class M>
Result<std::shared_ptr<const RecordLayout>> LayoutOfType();

template <class T, auto Member>
void* MemberAddress(void* rec) {
  return &(static_cast<T*>(rec)->*Member);
}

template <class T, auto Member>
constexpr FieldDecode DecodeEntries() {
  using M = typename MemberOf<decltype(Member)>::Type;
  FieldDecode d{&MemberAddress<T, Member>, &DecodeMember<M>};
  if constexpr (IsStringMap<M>::value) d.decode_entry = &DecodeMapEntry<M>;
  if constexpr (Record<M>) d.decode_layout = &LayoutOfType<M>;
  return d;
}

}  // namespace detail

// One field-table entry: the member, its declared name, the config tag and validate texts.
template <auto Member>
TypedField<typename detail::MemberOf<decltype(Member)>::Class> Field(
    std::string_view name, std::string_view tag = {}, std::string_view validate = {}) {
  using T = typename detail::MemberOf<decltype(Member)>::Class;
  return TypedField<T>{
      detail::MakeField(name, tag, validate, &detail::ReadField<T, Member>,
                        &detail::InlineField<T, Member>, &detail::CheckField<T, Member>,
                        &detail::FieldToAny<T, Member>, detail::DecodeEntries<T, Member>())};
}

// QX_CONF_FIELD(Type, member[, tag[, validate]]): the entry for Type::member, declared name
// "member".
#define QX_CONF_FIELD(Type, member, ...) \
  ::qx::conftree::Field<&Type::member>(#member __VA_OPT__(, ) __VA_ARGS__)

template <class T>
Error Config::Unpack(T* target, const OptionList& list) const {
  Options opts = MakeOptions(list);
  if (target == nullptr) return RaiseCritical(kErrNilValueInvalid, "");
  detail::FieldCtx fc{&opts, opts.config_value_handling, nullptr};
  return detail::ReifyInto(*target, std::const_pointer_cast<Config>(shared_from_this()), fc);
}

// Unpack from a tree that may be missing ("config is nil").
template <class T>
Error Unpack(const ConfigPtr& cfg, T* target, const OptionList& opts = {}) {
  if (!cfg) return RaiseCritical(kErrConfigIsNil, "");
  return cfg->Unpack(target, opts);
}

// A record (or any unpackable value) as a plain value, keyed by its tag keys, so that it can
// be merged into a tree: cfg->Merge(*ToAny(rec)). Its errors (a squashed field that gives no
// map, a value of a type without a plain form) name the place below the record and the
// source of `opts` (MetaData) as every tree error does.
template <class T>
Result<Any> ToAny(const T& x, const OptionList& opts = {}) {
  const Options o = MakeOptions(opts);
  return detail::ToAnyImpl(x, detail::AnyPlace{&o, nullptr, {}});
}

}  // namespace qx::conftree

// The typed decoding that the field tables refer to.
#include "framework/lib/conftree/node_decode.h"  // IWYU pragma: export
