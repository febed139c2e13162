// FreeList: a bounded, lock-guarded stack of idle values (buffers, readers, timers) kept for
// reuse.
//
//   FreeList<std::unique_ptr<char[]>> buffers(1024);
//   std::unique_ptr<char[]> b = buffers.TakeOr([] { return std::make_unique<char[]>(4096); });
//   ...
//   buffers.Give(std::move(b));
//
// - Take hands out the most recently given value (the one likeliest still in cache), or
//   nothing when the list is empty; TakeOr makes a new value then. Neither waits.
// - Give keeps the value while fewer than `cap` are idle and destroys it otherwise; it returns
//   whether the value was kept. What a value must be reset to before reuse is the caller's
//   business, on one side or the other.
// - Safe between threads and tasks: the lock is held only to move one value, never while a
//   value is made or destroyed. Steady use allocates nothing once the stack has grown.
//
// Unlike ObjectPool (object_pool.h), a FreeList has no tag, no registry entry and no counters:
// it is for a package's private reuse of one kind of value.
#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qx::bufferpool {

template <class T>
class FreeList {
 public:
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  explicit FreeList(size_t cap = kUnbounded) : cap_(cap) {}
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;

  std::optional<T> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.empty()) return std::nullopt;
    std::optional<T> v(std::move(idle_.back()));
    idle_.pop_back();
    return v;
  }

  // A taken value, or make() when none is idle.
  template <class Make>
  T TakeOr(Make&& make) {
    if (std::optional<T> v = Take()) return std::move(*v);
    return std::forward<Make>(make)();
  }

  bool Give(T v) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.size() < cap_) {
        idle_.push_back(std::move(v));
        return true;
      }
    }
    return false;  // v is destroyed here, outside the lock
  }

  // How many values are idle now.
  size_t Idle() const {
    std::lock_guard<std::mutex> lock(mu_);
    return idle_.size();
  }

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::vector<T> idle_;
};

}  // namespace qx::bufferpool
