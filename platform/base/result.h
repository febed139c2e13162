// `qx::Result<T>`: a value of T or an error, in the shape of std::expected.
//
//   Result<int> r = Parse(text);
//   if (!r) return r.error();
//   use(*r);
//
// A Result never holds "no error" in its error state: constructing one from an empty Error is a
// broken invariant and raises qx::Panic.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "platform/base/error.h"

namespace qx {

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "use qx::Error directly");

 public:
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {       // NOLINT
    if (!std::get<1>(v_)) throw Panic("BUG: Result built from an empty error");
  }

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // The error; no error when a value is held.
  Error error() const { return has_value() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace qx

// `QX_ASSIGN_OR_RETURN(auto x, Make());` declares x from the value or returns the error.
#define QX_CONCAT_INNER_(a, b) a##b
#define QX_CONCAT_(a, b) QX_CONCAT_INNER_(a, b)
#define QX_ASSIGN_OR_RETURN(lhs, expr) \
  QX_ASSIGN_OR_RETURN_IMPL_(QX_CONCAT_(qx_result_, __LINE__), lhs, expr)
#define QX_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.has_value()) return tmp.error();       \
  lhs = std::move(tmp).value()
