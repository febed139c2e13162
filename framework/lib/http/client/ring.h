// Ring<T>: a double-ended queue of trivially copyable values in one circular buffer, for the
// client's pools. Unlike std::deque it allocates only when it grows past its largest size so
// far, so a queue that is pushed at one end and popped at the other allocates nothing in
// steady state. Not synchronised: its owner guards it.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace qx::http::detail {

template <class T>
class Ring {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Index 0 is the front. Preconditions: i < size().
  T& operator[](size_t i) { return buf_[(head_ + i) & (cap_ - 1)]; }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(T v) {
    if (size_ == cap_) Grow();
    buf_[(head_ + size_) & (cap_ - 1)] = v;
    ++size_;
  }
  // Preconditions: !empty().
  void pop_front() {
    head_ = (head_ + 1) & (cap_ - 1);
    --size_;
  }
  void pop_back() { --size_; }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  [[gnu::noinline]] void Grow() {
    const size_t cap = cap_ == 0 ? 8 : cap_ * 2;  // a power of two, for the index mask
    std::unique_ptr<T[]> buf(new T[cap]);
    for (size_t i = 0; i < size_; ++i) buf[i] = (*this)[i];
    buf_ = std::move(buf);
    cap_ = cap;
    head_ = 0;
  }

  std::unique_ptr<T[]> buf_;
  size_t cap_ = 0;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace qx::http::detail
