// HeapMap<M>: a map kept on the heap, one pointer wide while none is held.
//
// It reads as the map M does (begin, end, empty, size, at, find, contains, == with an M), an
// absent map reading as an empty one, so a record of many rarely given maps stays small. It
// copies deeply. A configuration record's field of this type is unpacked as an optional map
// is (explicit bool: a map is held; *, emplace and assignment of an M): absent until its key
// is given, so a key given empty holds an empty map.
#pragma once

#include <memory>
#include <utility>

namespace qx::domain {

template <class M>
class HeapMap {
 public:
  using const_iterator = typename M::const_iterator;
  static constexpr bool kUnpacksAsOptional = true;

  HeapMap() = default;
  HeapMap(M m) : p_(std::make_unique<M>(std::move(m))) {}
  HeapMap(const HeapMap& o) : p_(o.p_ ? std::make_unique<M>(*o.p_) : nullptr) {}
  HeapMap(HeapMap&&) noexcept = default;
  HeapMap& operator=(const HeapMap& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<M>(*o.p_) : nullptr;
    return *this;
  }
  HeapMap& operator=(HeapMap&&) noexcept = default;
  HeapMap& operator=(M&& m) {
    p_ = std::make_unique<M>(std::move(m));
    return *this;
  }

  explicit operator bool() const { return p_ != nullptr; }
  // An empty map in place of what was held.
  M& emplace() {
    p_ = std::make_unique<M>();
    return *p_;
  }
  // The held map; an empty one when none is held.
  const M& operator*() const { return p_ ? *p_ : Empty(); }
  // Only while a map is held.
  M& operator*() { return *p_; }

  const_iterator begin() const { return (**this).begin(); }
  const_iterator end() const { return (**this).end(); }
  bool empty() const { return !p_ || p_->empty(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  // As M::at: throws std::out_of_range for a missing key.
  const typename M::mapped_type& at(const typename M::key_type& k) const { return (**this).at(k); }
  const_iterator find(const typename M::key_type& k) const { return (**this).find(k); }
  bool contains(const typename M::key_type& k) const { return p_ && p_->contains(k); }
  bool operator==(const M& o) const { return **this == o; }
  bool operator==(const HeapMap& o) const { return **this == *o; }

 private:
  static const M& Empty() {
    static const M kEmpty;
    return kEmpty;
  }

  std::unique_ptr<M> p_;
};

}  // namespace qx::domain
