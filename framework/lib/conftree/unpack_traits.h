// The kinds of storage unpacking tells apart: pointers (optional or a holder that unpacks as
// one, unique_ptr, shared_ptr; a shared tree is not one), lists, fixed arrays, text-keyed maps,
// durations, a member pointer's class and type, and a type's readable name for messages.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/lib/conftree/config.h"

namespace qx::conftree {

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};
// A holder that declares `static constexpr bool kUnpacksAsOptional = true` (one that keeps its
// value elsewhere, to stay small while empty) is unpacked as std::optional is: it reads as one
// (bool, *, ->), is assigned its value, and has emplace() and a default constructor.
template <class T>
requires(T::kUnpacksAsOptional) struct IsOptional<T> : std::true_type {
};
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

// The demangled name of a type (unpack_steps.cpp).
std::string Demangle(const std::type_info& t);
template <class T>
std::string TypeName() {
  return Demangle(typeid(T));
}

}  // namespace detail

}  // namespace qx::conftree
