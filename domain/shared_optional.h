// SharedOptional<T>: an optional value held on the heap, two pointers wide, whose copies share
// the value they hold.
//
// It reads as std::optional does (explicit bool, has_value, *, ->, reset, emplace, assignment
// of a T). A copy shares the value; changing it through the non-const * or -> first gives the
// holder a copy of its own while the value is shared, so that no holder sees another's change.
// The sharing is not guarded: a holder is changed only while no other thread reads a holder
// that shares its value (records are filled, then only read). A configuration record's field
// of this type is unpacked as an optional is.
#pragma once

#include <memory>
#include <utility>

namespace qx::domain {

template <class T>
class SharedOptional {
 public:
  using value_type = T;
  static constexpr bool kUnpacksAsOptional = true;

  SharedOptional() = default;
  SharedOptional(const T& v) : p_(std::make_shared<T>(v)) {}
  SharedOptional(T&& v) : p_(std::make_shared<T>(std::move(v))) {}
  SharedOptional& operator=(const T& v) {
    p_ = std::make_shared<T>(v);
    return *this;
  }
  SharedOptional& operator=(T&& v) {
    p_ = std::make_shared<T>(std::move(v));
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { p_.reset(); }
  // A value-initialised T in place of what was held.
  T& emplace() {
    p_ = std::make_shared<T>();
    return *p_;
  }
  // True when both hold the one same value.
  bool SharesWith(const SharedOptional& o) const { return p_ != nullptr && p_ == o.p_; }

  // Only while a value is held.
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  T& operator*() { return *Own(); }
  T* operator->() { return Own(); }

 private:
  T* Own() {
    if (p_.use_count() > 1) p_ = std::make_shared<T>(std::as_const(*p_));
    return p_.get();
  }

  std::shared_ptr<T> p_;
};

}  // namespace qx::domain
