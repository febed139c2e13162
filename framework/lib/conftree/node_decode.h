// Typed decoding: a document's nodes straight into typed storage, without a tree between.
//
//   struct Server {
//     std::string host;
//     int64_t port = 80;
//     static const FieldTable<Server>& ConfigFields();   // the record's layout
//   };
//   Server s;
//   Error err = yaml::Unmarshal("host: a\nport: x\n", &s);   // yaml/decode.h
//   // "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `x` into int64"
//
// What a node becomes is decided by the storage's type:
// - A type with the Decoder hook (`Error DecodeYAML(const DecodeFunc& decode)`) decodes
//   itself: `decode(&v)` decodes the node into any storage `v` and answers a TypeError for the
//   type errors that arose there (they are not kept for the whole decoding). A TypeError the
//   hook returns joins the decoding's type errors; any other error ends the decoding. A null
//   scalar (tagged null, or untagged, implicit and "null" or empty) is not handed to the hook.
// - Any: the plain value (maps keyed by the key texts as written).
// - std::optional, std::unique_ptr, std::shared_ptr: a scalar that resolves to null empties
//   them; otherwise the pointee, made when missing, is decoded.
// - Scalars: null gives the value-initialised storage. bool from booleans; signed integers
//   from integers and floats that fit without overflow; unsigned integers from non-negative
//   ones that fit; floats from integers and floats; std::string and SecretString from any
//   scalar's text as written (a binary scalar's decoded bytes); durations from duration texts
//   ("30s", ParseDuration); a type with the text hook (`Error Unpack(std::string_view)`, which
//   comes first) from the text, its error ending the decoding.
// - Sequences: std::vector (the items that fit, in order, replacing what it held) and
//   std::array (a sequence of exactly its length).
// - Mappings: text-keyed maps (filled in place; an entry per pair whose value fits, under the
//   key text as written), std::vector<MapItem> (the decoded keys and values in order), and
//   records by their layout.
// - Anything else is a type error: "line %d: cannot unmarshal %s%s into %s" with the node's
//   line from 1, its tag shortened to "!!..." (the node's own tag, else the resolved one, or
//   !!seq / !!map for a collection), for a scalar a blank and its text in backquotes (a text
//   of 11 bytes or more cut to 7 and "..."), and the storage's type name.
//   A node that fails this way is left out of a list and a map.
//
// Record layouts come from the field tables (unpack.h), read once per type and cached: a
// field's key is its tag's key, else its name in lower case; "ignore" (or the key "-") skips
// it; the options "omitempty" and "flow" are known and have no effect here, and an option
// outside the field tables' own and these is "unsupported flag %q in tag %q of type %s". An
// "inline" (or "squash") field is a record whose keys join the outer record's, or one
// text-keyed map that receives the keys no field takes ("Multiple ,inline maps in struct T");
// any other inline field is "option ,inline needs a struct value field", and two fields with
// one key "Duplicated key 'k' in struct T". The mapping's keys are decoded as texts and matched
// to the fields; keys that match nothing go to the inline map or are dropped. A layout error
// ends the decoding.
//
// Concurrency: the layout cache is guarded by a reader/writer lock: looked up under the read
// side, a missing layout is computed without the lock and stored under the write side (two
// tasks may compute one layout; the last store stands).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "framework/lib/conftree/node_source.h"
#include "framework/lib/conftree/unpack.h"

namespace qx::conftree {

// The decode function handed to a Decoder hook: decodes the hook's node into `out`.
class DecodeFunc {
 public:
  explicit DecodeFunc(NodeSource& src) : src_(src) {}

  template <class U>
  Error operator()(U* out) const {
    const size_t from = src_.TypeErrorCount();
    bool good = true;
    QX_RETURN_IF_ERROR(DecodeNode(*out, src_, good));
    std::vector<std::string> errors = src_.TakeTypeErrors(from);
    if (!errors.empty()) return NewTypeError(std::move(errors));
    return Error();
  }

 private:
  NodeSource& src_;
};

template <class T>
concept Decoder = requires(T& t, const DecodeFunc& decode) {
  { t.DecodeYAML(decode) } -> std::same_as<Error>;
};

struct RecordLayout {
  struct Target {
    std::vector<const FieldDesc*> via;  // the inline record fields on the way, outermost first
    const FieldDesc* field = nullptr;
  };
  std::unordered_map<std::string, Target> fields;
  std::optional<Target> inline_map;
};

namespace detail {

// The layout of the record type `type` with these fields, from the cache or computed.
Result<std::shared_ptr<const RecordLayout>> LayoutFor(const std::type_info& type,
                                                      std::span<const FieldDesc> fields,
                                                      std::string_view type_name);
// The mapping's pairs into the record at `rec`.
Error DecodeRecord(void* rec, const RecordLayout& layout, NodeSource& src);

// What decoding needs of a record type, so that the work is shared by every record.
struct RecordType {
  const std::type_info* type;
  std::span<const FieldDesc> (*fields)();
  std::string (*name)();
  void (*reset)(void* rec);  // the value-initialised record stored at `rec`
};
template <class T>
std::span<const FieldDesc> RecordFields() {
  return T::ConfigFields().fields();
}
template <class T>
void ResetRecord(void* rec) {
  *static_cast<T*>(rec) = T();
}
template <class T>
inline constexpr RecordType kRecordType{&typeid(T), &RecordFields<T>, &TypeName<T>,
                                        &ResetRecord<T>};
// Any node into the record at `rec`: a mapping by the record's layout, a null scalar resets
// it, anything else is a type error.
Error DecodeRecordNode(void* rec, const RecordType& type, NodeSource& src, bool& good);

template <class T>
std::string DecodeTypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float" + std::to_string(8 * sizeof(T));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (IsDuration<T>::value) {
    return "duration";
  } else {
    return TypeName<T>();
  }
}

// Records that the node does not fit a value of `type_name`.
Error Mismatch(NodeSource& src, std::string_view tag, const std::string& type_name, bool& good);

template <class T>
Error Mismatch(NodeSource& src, std::string_view tag, bool& good) {
  return Mismatch(src, tag, DecodeTypeName<T>(), good);
}

// What a scalar can become; the other types take only a null scalar (which resets them), and
// only the shapes a type can take are instantiated for it.
template <class T>
inline constexpr bool kFromScalar =
    StringUnpacker<T> || std::is_same_v<T, bool> || std::is_arithmetic_v<T> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, SecretString> || IsDuration<T>::value;
template <class T>
inline constexpr bool kFromSequence = IsVector<T>::value || IsArray<T>::value;
template <class T>
inline constexpr bool kFromMapping =
    IsStringMap<T>::value || std::is_same_v<T, std::vector<MapItem>>;

// A scalar for storage that takes no scalar: null resets it, anything else is a mismatch
// (answered false in `is_null`, the type error already recorded).
Error ScalarForNonScalar(NodeSource& src, const std::string& type_name, bool& is_null, bool& good);

template <class T>
Error DecodeScalarInto(T& out, NodeSource& src, bool& good) {
  std::string tag;
  QX_ASSIGN_OR_RETURN(Any v, src.Scalar(&tag));
  if (v.kind() == Any::Kind::kNull) {
    out = T();
    return Error();
  }
  // The text as written; a binary scalar's bytes.
  const std::string& text = tag == "tag:yaml.org,2002:binary" ? *v.AsString() : src.Text();
  if constexpr (StringUnpacker<T>) {
    return out.Unpack(std::string_view(text));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const bool* b = v.AsBool()) {
      out = *b;
      return Error();
    }
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if (const int64_t* i = v.AsInt()) {
      if (*i >= std::numeric_limits<T>::min() && *i <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(*i);
        return Error();
      }
    } else if (const uint64_t* u = v.AsUint()) {
      if (*u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(*u);
        return Error();
      }
    } else if (const double* f = v.AsFloat()) {
      // In range, with what the conversion drops only the fraction.
      if (*f >= static_cast<double>(std::numeric_limits<T>::min()) &&
          *f < -static_cast<double>(std::numeric_limits<T>::min())) {
        out = static_cast<T>(*f);
        return Error();
      }
    }
  } else if constexpr (std::is_integral_v<T>) {
    if (const int64_t* i = v.AsInt()) {
      if (*i >= 0 && static_cast<uint64_t>(*i) <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(*i);
        return Error();
      }
    } else if (const uint64_t* u = v.AsUint()) {
      if (*u <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(*u);
        return Error();
      }
    } else if (const double* f = v.AsFloat()) {
      if (*f >= 0 && *f < 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2 + 1))) {
        out = static_cast<T>(*f);
        return Error();
      }
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (const int64_t* i = v.AsInt()) {
      out = static_cast<T>(*i);
      return Error();
    } else if (const uint64_t* u = v.AsUint()) {
      out = static_cast<T>(*u);
      return Error();
    } else if (const double* f = v.AsFloat()) {
      out = static_cast<T>(*f);
      return Error();
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SecretString>) {
    out = T(text);
    return Error();
  } else if constexpr (IsDuration<T>::value) {
    if (v.AsString() != nullptr) {
      if (Result<Duration> d = ParseDuration(text)) {
        out = std::chrono::duration_cast<T>(*d);
        return Error();
      }
    }
  }
  return Mismatch<T>(src, tag, good);
}

template <class T>
Error DecodeSequenceInto(T& out, NodeSource& src, bool& good) {
  if constexpr (IsVector<T>::value) {
    T items;
    QX_RETURN_IF_ERROR(src.Items([&](NodeSource& item) -> Error {
      typename T::value_type e{};
      bool fits = true;
      QX_RETURN_IF_ERROR(DecodeNode(e, item, fits));
      if (fits) items.push_back(std::move(e));
      return Error();
    }));
    out = std::move(items);
    return Error();
  } else {
    static_assert(IsArray<T>::value);
    size_t count = 0;
    QX_RETURN_IF_ERROR(src.Items([&](NodeSource&) -> Error {
      ++count;
      return Error();
    }));
    if (count != std::tuple_size_v<T>) return Mismatch<T>(src, "tag:yaml.org,2002:seq", good);
    size_t at = 0;
    return src.Items([&](NodeSource& item) -> Error {
      bool fits = true;
      return DecodeNode(out[at++], item, fits);
    });
  }
}

template <class M>
Error DecodeMapEntry(void* map, const std::string& key, NodeSource& src) {
  typename M::mapped_type v{};
  bool fits = true;
  QX_RETURN_IF_ERROR(DecodeNode(v, src, fits));
  if (fits) (*static_cast<M*>(map))[key] = std::move(v);
  return Error();
}

template <class T>
Error DecodeMappingInto(T& out, NodeSource& src) {
  if constexpr (IsStringMap<T>::value) {
    return src.Pairs([&](const std::string& key_text, NodeSource& key, NodeSource& value) {
      std::string name;
      bool fits = true;
      QX_RETURN_IF_ERROR(DecodeNode(name, key, fits));
      if (!fits) return Error();
      return DecodeMapEntry<T>(&out, key_text, value);
    });
  } else {
    static_assert(std::is_same_v<T, std::vector<MapItem>>);
    T items;
    QX_RETURN_IF_ERROR(src.Pairs([&](const std::string&, NodeSource& key, NodeSource& value) {
      MapItem item;
      QX_RETURN_IF_ERROR(key.Plain(&item.Key));
      if (item.Key.kind() == Any::Kind::kMap || item.Key.kind() == Any::Kind::kList) {
        return key.InvalidMapKey(item.Key);
      }
      QX_RETURN_IF_ERROR(value.Plain(&item.Value));
      items.push_back(std::move(item));
      return Error();
    }));
    out = std::move(items);
    return Error();
  }
}

template <class M>
Error DecodeMember(void* member, NodeSource& src, bool& good) {
  return DecodeNode(*static_cast<M*>(member), src, good);
}

template <class M>
Result<std::shared_ptr<const RecordLayout>> LayoutOfType() {
  return LayoutFor(typeid(M), M::ConfigFields().fields(), TypeName<M>());
}

}  // namespace detail

template <class T>
Error DecodeNode(T& out, NodeSource& src, bool& good) {
  using Shape = NodeSource::Shape;
  if constexpr (std::is_same_v<T, Any>) {
    return src.Plain(&out);
  } else if constexpr (detail::kIsPointer<T>) {
    if (src.shape() == Shape::kScalar) {
      std::string tag;
      QX_ASSIGN_OR_RETURN(Any v, src.Scalar(&tag));
      if (v.kind() == Any::Kind::kNull) {
        out = T();
        return Error();
      }
    }
    if (!out) {
      using P = detail::Pointee<T>;
      if constexpr (detail::IsOptional<T>::value) {
        out.emplace();
      } else if constexpr (detail::IsUniquePtr<T>::value) {
        out = std::make_unique<P>();
      } else {
        out = std::make_shared<P>();
      }
    }
    return DecodeNode(*out, src, good);
  } else {
    if constexpr (Decoder<T>) {
      if (!src.IsNull()) {
        Error err = out.DecodeYAML(DecodeFunc(src));
        if (const TypeError* te = As<TypeError>(err)) {
          src.PutTypeErrors(te->Errors());
          good = false;
          return Error();
        }
        return err;
      }
    }
    if constexpr (Record<T>) {
      return detail::DecodeRecordNode(&out, detail::kRecordType<T>, src, good);
    } else {
      switch (src.shape()) {
        case Shape::kScalar:
          if constexpr (detail::kFromScalar<T>) {
            return detail::DecodeScalarInto(out, src, good);
          } else {
            bool is_null = false;
            QX_RETURN_IF_ERROR(
                detail::ScalarForNonScalar(src, detail::DecodeTypeName<T>(), is_null, good));
            if (is_null) out = T();
            return Error();
          }
        case Shape::kSequence:
          if constexpr (detail::kFromSequence<T>) {
            return detail::DecodeSequenceInto(out, src, good);
          } else {
            return detail::Mismatch<T>(src, "tag:yaml.org,2002:seq", good);
          }
        case Shape::kMapping:
          if constexpr (detail::kFromMapping<T>) {
            return detail::DecodeMappingInto(out, src);
          } else {
            return detail::Mismatch<T>(src, "tag:yaml.org,2002:map", good);
          }
      }
      return Error();
    }
  }
}

}  // namespace qx::conftree
