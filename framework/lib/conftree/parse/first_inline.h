// `FirstInline<T>`: a sequence that keeps its first entry in place of a heap array, so that a
// sequence of one entry allocates nothing.
//
// It is as wide as a std::vector when T is two words (a shared_ptr), narrower when T is one:
// the entry shares its place with the array's pointer, and the counts are 32 bits. Past one entry
// it grows as a vector does, into an array that holds them all. Entries are moved without throwing,
// which growth relies on. It offers what GapList needs of its storage: size, indexing, data,
// reserve, insertion and removal at an index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qx::conftree::parse {

template <class T>
class FirstInline {
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>);

 public:
  FirstInline() noexcept {}
  FirstInline(const FirstInline& other) : FirstInline() {
    reserve(other.size_);
    for (uint32_t i = 0; i < other.size_; ++i) Insert(size_, other.data()[i]);
  }
  // A sequence moved from is empty.
  FirstInline(FirstInline&& other) noexcept : FirstInline() { Take(other); }
  FirstInline& operator=(const FirstInline& other) {
    if (this != &other) *this = FirstInline(other);
    return *this;
  }
  FirstInline& operator=(FirstInline&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~FirstInline() { Release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return capacity_ > 0 ? slot_.heap : &slot_.one; }
  const T* data() const { return capacity_ > 0 ? slot_.heap : &slot_.one; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }

  void reserve(size_t n) {
    if (n > Capacity()) Grow(n);
  }
  // Stores `v` at index `k <= size()`, later entries moving up by one.
  void Insert(size_t k, T v) {
    if (size_ == Capacity()) Grow(std::max<size_t>(2 * Capacity(), 2));
    T* d = data();
    if (k == size_) {
      ::new (static_cast<void*>(d + size_)) T(std::move(v));
    } else {
      ::new (static_cast<void*>(d + size_)) T(std::move(d[size_ - 1]));
      for (size_t i = size_ - 1; i > k; --i) d[i] = std::move(d[i - 1]);
      d[k] = std::move(v);
    }
    ++size_;
  }
  // Removes the entry at index `k < size()`, later entries moving down by one.
  void Erase(size_t k) {
    T* d = data();
    for (size_t i = k; i + 1 < size_; ++i) d[i] = std::move(d[i + 1]);
    d[size_ - 1].~T();
    --size_;
  }

 private:
  size_t Capacity() const { return capacity_ > 0 ? capacity_ : 1; }
  // Moves the entries into an array of `n > Capacity()` places.
  void Grow(size_t n) {
    if (n > UINT32_MAX) throw std::length_error("FirstInline: too many entries");
    std::allocator<T> alloc;
    T* fresh = alloc.allocate(n);
    T* d = data();
    for (uint32_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(fresh + i)) T(std::move(d[i]));
      d[i].~T();
    }
    if (capacity_ > 0) alloc.deallocate(slot_.heap, capacity_);
    slot_.heap = fresh;
    capacity_ = static_cast<uint32_t>(n);
  }
  // Destroys the entries and gives the array back; leaves the sequence empty and in place.
  void Release() noexcept {
    T* d = data();
    for (uint32_t i = 0; i < size_; ++i) d[i].~T();
    if (capacity_ > 0) std::allocator<T>().deallocate(slot_.heap, capacity_);
    size_ = 0;
    capacity_ = 0;
  }
  // Takes the entries of `other`, this one being empty and in place; leaves `other` so.
  void Take(FirstInline& other) noexcept {
    if (other.capacity_ > 0) {
      slot_.heap = other.slot_.heap;
      capacity_ = other.capacity_;
    } else if (other.size_ > 0) {
      ::new (static_cast<void*>(&slot_.one)) T(std::move(other.slot_.one));
      other.slot_.one.~T();
    }
    size_ = other.size_;
    other.size_ = 0;
    other.capacity_ = 0;
  }

  // The entry while capacity_ is 0 (in place), else the array of capacity_ places.
  union Slot {
    Slot() noexcept {}
    ~Slot() {}
    T one;
    T* heap;
  };
  Slot slot_;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace qx::conftree::parse
