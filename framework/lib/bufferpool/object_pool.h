// ObjectPool: a bounded pool of objects under a tag, with an allocate function.
//
// Get takes an idle object, or makes one with the allocate function; Put queues the object
// when there is room and destroys it otherwise, then calls the return callback. Neither waits.
// NewObjectPool stores the pool in the process-wide object-pool registry under its tag (a later
// pool under the same tag replaces the entry); the registry keeps pools alive and nothing
// reads it back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/bufferpool/ptr_queue.h"
#include "platform/base/error.h"

namespace qx::bufferpool {

struct ObjectPoolStats {
  uint32_t allocate = 0;
  uint32_t acquire = 0;
  uint32_t returned = 0;
  uint32_t dropped = 0;
};

class ObjectPoolBase {
 public:
  virtual ~ObjectPoolBase() = default;
  const std::string& tag() const { return tag_; }
  int64_t max_bytes() const { return max_bytes_; }
  ObjectPoolStats Stats() const {
    return {allocate_.load(), acquire_.load(), returned_.load(), dropped_.load()};
  }

 protected:
  ObjectPoolBase(std::string tag, int queue_size, int64_t max_bytes)
      : tag_(std::move(tag)),
        max_bytes_(max_bytes <= 0 ? 104857600 : max_bytes),
        queue_(queue_size <= 0 ? 100000 : static_cast<size_t>(queue_size)) {}

  const std::string tag_;
  const int64_t max_bytes_;  // budget; not enforced
  detail::PtrQueue queue_;
  std::atomic<uint32_t> allocate_{0};
  std::atomic<uint32_t> acquire_{0};
  std::atomic<uint32_t> returned_{0};
  std::atomic<uint32_t> dropped_{0};
};

// Stores the pool in the object-pool registry under its tag.
void RegisterObjectPool(std::shared_ptr<ObjectPoolBase> pool);

template <class T>
class ObjectPool final : public ObjectPoolBase {
 public:
  using NewFunc = std::function<std::unique_ptr<T>()>;
  using ReturnFunc = std::function<void()>;

  ObjectPool(std::string tag, NewFunc make, ReturnFunc on_return, int queue_size, int64_t max_bytes)
      : ObjectPoolBase(std::move(tag), queue_size, max_bytes),
        new_(std::move(make)),
        on_return_(std::move(on_return)) {
    if (!new_) throw Panic("allocate function must be set");
  }
  ~ObjectPool() override {
    while (void* p = queue_.TryPop()) delete static_cast<T*>(p);
  }

  std::unique_ptr<T> Get() {
    acquire_.fetch_add(1, std::memory_order_relaxed);
    if (void* p = queue_.TryPop()) return std::unique_ptr<T>(static_cast<T*>(p));
    allocate_.fetch_add(1, std::memory_order_relaxed);
    return new_();
  }

  void Put(std::unique_ptr<T> obj) {
    if (obj != nullptr) {
      if (queue_.TryPush(obj.get())) {
        obj.release();
        returned_.fetch_add(1, std::memory_order_relaxed);
      } else {
        dropped_.fetch_add(1, std::memory_order_relaxed);
      }
    }
    if (on_return_) on_return_();
  }

 private:
  NewFunc new_;
  ReturnFunc on_return_;
};

// Makes an object pool and registers it. queue_size <= 0 means 100000, max_bytes <= 0 means
// 104857600. Without an allocate function: raises Panic("allocate function must be set").
template <class T>
std::shared_ptr<ObjectPool<T>> NewObjectPool(std::string_view tag,
                                             typename ObjectPool<T>::NewFunc make,
                                             typename ObjectPool<T>::ReturnFunc on_return = {},
                                             int queue_size = 0, int64_t max_bytes = 0) {
  auto pool = std::make_shared<ObjectPool<T>>(std::string(tag), std::move(make),
                                              std::move(on_return), queue_size, max_bytes);
  RegisterObjectPool(pool);
  return pool;
}

}  // namespace qx::bufferpool
