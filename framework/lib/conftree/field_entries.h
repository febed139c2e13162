// The entries of a record's field table: QX_CONF_FIELD(Type, member[, tag[, validate]]).
//
// The entry points come in pairs: a thin one per field (ReadField, ...), which only finds the
// member, and the work per member type (ReadMember and InlineMember here, over unpack_merge.h;
// ToAnyImpl, to_any.h; DecodeMember, node_decode.h), so that a record's table instantiates
// each type's code once, not once per field.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/field_table.h"
#include "framework/lib/conftree/node_source.h"
#include "framework/lib/conftree/to_any.h"
#include "framework/lib/conftree/unpack_checks.h"
#include "framework/lib/conftree/unpack_merge.h"
#include "framework/lib/conftree/unpack_steps.h"
#include "framework/lib/conftree/unpack_traits.h"

namespace qx::conftree {

namespace detail {

// Reads the member from `v`, the value under its key in `tree` (nullptr when missing).
template <class M>
Error ReadMember(M& field, const FieldDesc& f, const ConfigPtr& tree, ValuePtr v,
                 const FieldCtx& fc) {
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

// A member that its hook reads from the plain form alone (Unpacker), itself or as an optional
// (a holder that unpacks as one included): a copy of one read from a value is what reading an
// equal plain form into fresh storage gives.
template <class M>
inline constexpr bool kReadFromPlainForm = false;
template <Unpacker M>
inline constexpr bool kReadFromPlainForm<M> = true;
template <class M>
requires(IsOptional<M>::value) inline constexpr bool kReadFromPlainForm<M> = Unpacker<Pointee<M>>;

// Reads a fresh member that the list element before its record holds read from a value of the
// same plain form as a copy of that element's, without making the plain form again. Its checks
// passed there on an equal value. False when it is to be read.
template <class M>
bool TakePrevious(M& field, const M& previous, const FieldDesc& f, const ValuePtr& v,
                  const PreviousElement& prev, const FieldCtx& fc) {
  if (IsNil(v)) return false;
  Result<ValuePtr> pv = LookupField(*prev.tree, f.key, *fc.opts);
  if (!pv || IsNil(*pv) || !SamePlainForm(*v, **pv)) return false;
  field = previous;
  return true;
}

template <class T, auto Member>
Error ReadField(void* rec, const FieldDesc& f, const ConfigPtr& tree, const FieldCtx& fc) {
  auto& field = static_cast<T*>(rec)->*Member;
  using M = std::remove_reference_t<decltype(field)>;
  QX_ASSIGN_OR_RETURN(ValuePtr v, LookupField(*tree, f.key, *fc.opts));
  if (fc.previous == nullptr) return ReadMember(field, f, tree, std::move(v), fc);
  if constexpr (kReadFromPlainForm<M>) {
    const M& previous = static_cast<const T*>(fc.previous->record)->*Member;
    if (TakePrevious(field, previous, f, v, *fc.previous, fc)) return Error();
  }
  // The previous element is this record's: what lies below the field is read without it.
  FieldCtx below = fc;
  below.previous = nullptr;
  return ReadMember(field, f, tree, std::move(v), below);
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

}  // namespace qx::conftree
