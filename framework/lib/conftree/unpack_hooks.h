// The hooks a type offers to unpacking (unpack.h), found by exact signature:
//   Error Unpack(const Any& plain);        Unpacker: the value's plain form
//   Error Unpack(bool);  Error Unpack(int64_t);  Error Unpack(uint64_t);  Error Unpack(double);
//   Error Unpack(std::string_view);        the value converted
//   Error Unpack(const ConfigPtr& tree);   the value as a tree
//   void InitDefaults();                   called on a record, map or value before it is filled
//   Error Validate() const;                called after a value is filled
//   void UnpackedAfter(const T& previous); called on a list's element once it is filled, with
//                                          the element before it in the list (not on the
//                                          first), so that it may share parts equal to that
//                                          one's while the list is read
// A record's field whose type has the first hook (itself or held in an optional) is not read
// again in a list's fresh element when its value has the plain form of the same field in the
// fresh element before (no deferred value in either): it takes a copy of that element's.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "framework/lib/conftree/config.h"

namespace qx::conftree {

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
concept ListFollower = requires(T& t, const T& previous) {
  t.UnpackedAfter(previous);
};
template <class T>
concept Validator = requires(const T& t) {
  { t.Validate() } -> std::same_as<Error>;
};

}  // namespace qx::conftree
