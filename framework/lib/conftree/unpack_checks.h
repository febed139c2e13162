// The checks unpacking runs on stored values: the field's validators (validator.h) on the
// value's description, and the Validate hook.
#pragma once

#include <chrono>
#include <vector>

#include "framework/lib/conftree/field_table.h"
#include "framework/lib/conftree/regexp.h"
#include "framework/lib/conftree/secret_string.h"
#include "framework/lib/conftree/unpack_hooks.h"
#include "framework/lib/conftree/unpack_steps.h"
#include "framework/lib/conftree/unpack_traits.h"
#include "framework/lib/conftree/validator.h"

namespace qx::conftree::detail {

// The validators' view of a value.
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

// The checks of a value the tree did not fill (its validators, then its entries, record fields
// and Validate hook, recursively).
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

}  // namespace qx::conftree::detail
