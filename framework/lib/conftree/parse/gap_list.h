// `GapList<T>`: a list whose positions may be gaps, positions nothing was stored at.
//
// Storing past the end of a list leaves the positions before it as gaps, and a gap costs
// nothing: storing at position 60000 of an empty list keeps one entry, not 60000. Readers see
// a gap as a value-initialised T (a null `Any`, an empty pointer): iteration and `operator[]`
// go over every position, gaps included, while `stored`, `position` and `value` visit only
// the entries kept, in position order, for code whose cost must follow what was stored.
//
//   GapList<int> l;
//   l.Set(3, 7);      // size() 4, stored() 1: positions 0-2 are gaps
//   l.push_back(8);   // position 4
//   l.Find(1);        // nullptr: a gap
//
// A list without gaps keeps its entries at their positions; positions are recorded only once
// a gap appears. Two lists are equal when they have the same size and every position reads
// equal (a gap equals a stored value-initialised T). A list of shared pointers keeps its first
// entry in place (first_inline.h): most of a tree's lists hold one entry, and it costs them
// no allocation; other lists keep their entries in a std::vector (T may then be incomplete
// where the list is declared, as a list of Any is in Any).
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/lib/conftree/parse/first_inline.h"

namespace qx::conftree::parse {

// Whether a list of T keeps its first entry in place (first_inline.h): true for handles that
// move without throwing and are one or two words; a library with a handle of its own
// specializes it beside the handle.
template <class T>
struct KeepsFirstInline : std::false_type {};
template <class U>
struct KeepsFirstInline<std::shared_ptr<U>> : std::true_type {};

template <class T>
class GapList {
 public:
  GapList() = default;
  GapList(std::initializer_list<T> items) {
    if constexpr (kInline) {
      values_.reserve(items.size());
      for (const T& v : items) push_back(v);
    } else {
      values_ = items;
      size_ = values_.size();
    }
  }
  explicit GapList(std::vector<T> items) {
    if constexpr (kInline) {
      values_.reserve(items.size());
      for (T& v : items) push_back(std::move(v));
    } else {
      values_ = std::move(items);
      size_ = values_.size();
    }
  }
  GapList(const GapList& other)
      : values_(other.values_),
        positions_(other.positions_ ? std::make_unique<std::vector<size_t>>(*other.positions_)
                                    : nullptr),
        size_(other.size_) {}
  // A list moved from is empty.
  GapList(GapList&& other) noexcept
      : values_(std::move(other.values_)),
        positions_(std::move(other.positions_)),
        size_(std::exchange(other.size_, 0)) {}
  GapList& operator=(const GapList& other) {
    if (this != &other) *this = GapList(other);
    return *this;
  }
  GapList& operator=(GapList&& other) noexcept {
    values_ = std::move(other.values_);
    positions_ = std::move(other.positions_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // Positions, gaps included.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entries kept: the k-th in position order is `value(k)`, at `position(k)`.
  size_t stored() const { return values_.size(); }
  size_t position(size_t k) const { return positions_ ? (*positions_)[k] : k; }
  const T& value(size_t k) const { return values_[k]; }
  T& value(size_t k) { return values_[k]; }
  // The entries kept, in position order: every position's when the list has no gaps.
  std::span<const T> values() const { return {values_.data(), values_.size()}; }

  // The entry at position `i`; nullptr for a gap or a position past the end.
  const T* Find(size_t i) const {
    const ptrdiff_t k = Slot(i);
    return k < 0 ? nullptr : &values_[static_cast<size_t>(k)];
  }
  T* Find(size_t i) {
    const ptrdiff_t k = Slot(i);
    return k < 0 ? nullptr : &values_[static_cast<size_t>(k)];
  }
  // The entry at position `i < size()`, a gap reading as T{}.
  const T& operator[](size_t i) const {
    const T* v = Find(i);
    return v ? *v : Gap();
  }

  void reserve(size_t n) { values_.reserve(n); }
  void push_back(T v) { Set(size_, std::move(v)); }
  // Makes the list `n` positions longer, all of them gaps.
  void AppendGaps(size_t n) {
    if (n == 0) return;
    MakeSparse();
    size_ += n;
  }
  // Stores `v` at position `i`: replaces the entry there, fills a gap, or, past the end,
  // leaves gaps up to `i`.
  void Set(size_t i, T v) {
    if (T* at = Find(i)) {
      *at = std::move(v);
      return;
    }
    if (i > size_) MakeSparse();
    if (!positions_) {
      InsertAt(values_.size(), std::move(v));
      ++size_;
      return;
    }
    std::vector<size_t>& positions = *positions_;
    const auto at = std::lower_bound(positions.begin(), positions.end(), i);
    const ptrdiff_t k = at - positions.begin();
    positions.insert(at, i);
    InsertAt(static_cast<size_t>(k), std::move(v));
    size_ = std::max(size_, i + 1);
  }
  // Removes position `i` (an entry or a gap); later positions move down by one. False when
  // `i` is past the end.
  bool Erase(size_t i) {
    if (i >= size_) return false;
    --size_;
    if (!positions_) {
      EraseAt(i);
      return true;
    }
    std::vector<size_t>& positions = *positions_;
    const auto at = std::lower_bound(positions.begin(), positions.end(), i);
    const ptrdiff_t k = at - positions.begin();
    if (at != positions.end() && *at == i) {
      EraseAt(static_cast<size_t>(k));
      positions.erase(at);
    }
    for (auto p = positions.begin() + k; p != positions.end(); ++p) --*p;
    return true;
  }

  // Every position in order, a gap reading as T{}.
  // The standard name, which generic code looks for.
  class const_iterator {  // NOLINT(readability-identifier-naming)
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const GapList* list, size_t i, size_t k) : list_(list), i_(i), k_(k) {}
    reference operator*() const {
      if (k_ < list_->stored() && list_->position(k_) == i_) return list_->values_[k_];
      return Gap();
    }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (k_ < list_->stored() && list_->position(k_) == i_) ++k_;
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }

   private:
    const GapList* list_ = nullptr;
    size_t i_ = 0;  // position
    size_t k_ = 0;  // first kept entry at or after i_
  };
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, size_, values_.size()); }

  friend bool operator==(const GapList& a, const GapList& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr bool kInline = KeepsFirstInline<T>::value;
  using Store = std::conditional_t<kInline, FirstInline<T>, std::vector<T>>;

  void InsertAt(size_t k, T v) {
    if constexpr (kInline) {
      values_.Insert(k, std::move(v));
    } else {
      values_.insert(values_.begin() + static_cast<ptrdiff_t>(k), std::move(v));
    }
  }
  void EraseAt(size_t k) {
    if constexpr (kInline) {
      values_.Erase(k);
    } else {
      values_.erase(values_.begin() + static_cast<ptrdiff_t>(k));
    }
  }
  static const T& Gap() {
    static const T kGap{};
    return kGap;
  }
  // The index into values_ of the entry at position i, or -1.
  ptrdiff_t Slot(size_t i) const {
    if (i >= size_) return -1;
    if (!positions_) return static_cast<ptrdiff_t>(i);
    const std::vector<size_t>& positions = *positions_;
    const auto at = std::lower_bound(positions.begin(), positions.end(), i);
    if (at == positions.end() || *at != i) return -1;
    return at - positions.begin();
  }
  void MakeSparse() {
    if (positions_) return;
    positions_ = std::make_unique<std::vector<size_t>>(values_.size());
    for (size_t k = 0; k < positions_->size(); ++k) (*positions_)[k] = k;
  }

  Store values_;
  // Made once a gap appears: values_[k] is at (*positions_)[k]. Most lists have no gaps, and
  // a list is a part of every value that may hold one, so the rest keep no room for it.
  std::unique_ptr<std::vector<size_t>> positions_;
  size_t size_ = 0;
};

}  // namespace qx::conftree::parse
