// HeapOptional<T>: an optional value held on the heap, one pointer wide while empty.
//
// It reads as std::optional does (explicit bool, has_value, *, ->, reset, emplace, assignment
// of a T) and copies deeply, so a record of many rarely set parts stays small when they are
// absent. A configuration record's field of this type is unpacked as an optional is.
#pragma once

#include <memory>
#include <utility>

namespace qx::conditions {

template <class T>
class HeapOptional {
 public:
  using value_type = T;
  static constexpr bool kUnpacksAsOptional = true;

  HeapOptional() = default;
  HeapOptional(const T& v) : p_(std::make_unique<T>(v)) {}
  HeapOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(T&& v) {
    p_ = std::make_unique<T>(std::move(v));
    return *this;
  }
  HeapOptional& operator=(const T& v) {
    p_ = std::make_unique<T>(v);
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { p_.reset(); }
  // A value-initialised T in place of what was held.
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }

  // Only while a value is held.
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace qx::conditions
