// A record's field table: the type-erased entries that unpacking (unpack.h), turning a record
// back into a plain value (to_any.h) and typed decoding (node_decode.h) walk.
//
// A record declares `static const FieldTable<T>& ConfigFields();` with one QX_CONF_FIELD entry
// per member (field_entries.h). Each entry holds the member's declared name, its config tag
// and validate texts, the tag parsed, its key, and the entry points that do the work for the
// member's type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/node_source.h"
#include "framework/lib/conftree/tags.h"
#include "framework/lib/conftree/validator.h"

namespace qx::conftree {

namespace detail {

// The element a list read just before the record now being read, both into fresh storage
// from entries of one list (unpack_merge.h): the filled record and the tree it was read from.
struct PreviousElement {
  const void* record;
  const Config* tree;
};

// What one record field is read with.
struct FieldCtx {
  const Options* opts;
  uint8_t handling;                             // the tag's handling code
  const std::vector<ValidatorTag>* validators;  // the field's validators, or nullptr
  // Set only for the fields of a list's element that follows another (else null).
  const PreviousElement* previous = nullptr;
};

// Where a value being turned into its plain form sits (to_any.h).
struct AnyPlace;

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

// A field-table entry with its parsed tag, key and entry points (field_table.cpp).
FieldDesc MakeField(std::string_view name, std::string_view tag, std::string_view validate,
                    decltype(FieldDesc::read) read, decltype(FieldDesc::fill_inline) fill_inline,
                    decltype(FieldDesc::check) check, decltype(FieldDesc::to_any) to_any,
                    const FieldDecode& decoding);

}  // namespace detail

}  // namespace qx::conftree
