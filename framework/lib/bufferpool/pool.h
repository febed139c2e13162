// Tagged pools of ByteBuffers.
//
// A Pool keeps idle ByteBuffers under a text tag, hands them out (Get) and takes them back
// (Put) without ever waiting, and tunes itself: its calibration derives the room a new buffer
// gets (the median of recent sizes) and the largest room a returned buffer may keep (the 95th
// percentile), and Put drops buffers that are out of proportion.
//
// Process-wide state of this package (lives for the whole process):
//   - the registry of pools by tag: read without a lock; pools are made on first use under a
//     package lock (Get and Put of the package), or by NewTaggedPool, which replaces the entry;
//     a replaced pool stays alive, so pointers to it stay valid;
//   - the time of the last cleanup pass (CleanupIdleCachedBytesBuffer).
// Buffers are stamped with the runtime's clock (runtime::Now), so tests move it with a
// VirtualClock.
//
// Ownership: a Pool owns every buffer it made. Get hands a buffer out for the caller's use;
// the caller gives it back with Put to the same pool and does not touch it afterwards (the
// pool may hand it to another task at once, or destroy it). A buffer that the pool did not
// make (made outside any pool, or by another pool) is refused by Put and Drop: the pool
// leaves it and its own counts alone, and its owner keeps it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/bufferpool/ptr_queue.h"

namespace qx::bufferpool {

// Limits of pools made on first use.
inline constexpr uint32_t kFirstUseMaxItems = 10000;
inline constexpr uint32_t kFirstUseMaxBytes = 1073741824;
// What a limit of 0 given to NewTaggedPool becomes.
inline constexpr uint32_t kDefaultMaxBytes = 104857600;
inline constexpr uint32_t kDefaultMaxItems = 100000;
// Idle buffers older than this are dropped by the cleanup, which itself runs at most once per
// this interval.
inline constexpr int64_t kIdleNanos = 60'000'000'000;

// The runtime's monotonic time in nanoseconds, the clock of LastAccess and the cleanup.
int64_t Now();

// Every live buffer of a pool by number.
class ItemMap {
 public:
  void Store(uint32_t id, std::unique_ptr<ByteBuffer> b);
  // Destroys the buffer stored under id.
  void Delete(uint32_t id);
  bool Contains(uint32_t id) const;
  // Calls fn(id, buffer) for every entry under the shared lock until fn returns false.
  template <class F>
  void Range(F&& fn) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (const auto& [id, b] : items_) {
      if (!fn(id, *b)) return;
    }
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<uint32_t, std::unique_ptr<ByteBuffer>> items_;
};

// Counters of a pool, for inspection.
struct PoolStats {
  uint32_t allocate = 0;
  uint32_t acquire = 0;
  uint32_t returned = 0;
  uint32_t dropped = 0;
  uint32_t invalid = 0;
  int32_t inuse = 0;
  int64_t pool_byte_size = 0;
  int32_t pool_items = 0;
  uint32_t default_item_size = 0;
  uint32_t max_item_size = 0;
  size_t idle = 0;
};

class Pool {
 public:
  Pool(std::string tag, uint32_t default_item_size, uint32_t max_bytes, uint32_t max_items);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const std::string& tag() const { return tag_; }

  // A reset buffer: an idle one, else a new one with room of the default item size.
  ByteBuffer* Get();
  // Keeps the buffer for reuse or drops it (far too large, too many items or bytes, too much
  // room, or a full idle queue). A buffer this pool did not make is left alone.
  void Put(ByteBuffer* b);
  // Forgets and destroys the buffer. A buffer this pool did not make is left alone.
  void Drop(ByteBuffer* b);
  // Derives the sizes from the live buffers (more than 10 of them); one calibration at a time.
  void Calibrate();

  PoolStats Stats() const;
  uint32_t default_item_size() const { return default_item_size_.load(std::memory_order_relaxed); }
  uint32_t max_item_size() const { return max_item_size_.load(std::memory_order_relaxed); }
  uint32_t max_total_item_count() const { return max_items_; }
  uint32_t max_total_data_byte_size() const { return max_bytes_; }

  // Steps of the idle cleanup.
  void CleanupIdle(int64_t now);

  // Sets the sizes directly, as a calibration would. For tests.
  void SetSizesForTesting(uint32_t default_item_size, uint32_t max_item_size);
  void SetInvalidForTesting(uint32_t n) { invalid_.store(n); }

 private:
  ByteBuffer* NewBuffer();
  ByteBuffer* GetOnly();
  void PutOnly(ByteBuffer* b);
  bool Owns(const ByteBuffer* b) const { return b != nullptr && b->owner_ == this; }

  const std::string tag_;
  std::atomic<uint32_t> calibrating_{0};
  std::atomic<uint32_t> default_item_size_;
  std::atomic<uint32_t> max_item_size_{0};
  const uint32_t max_bytes_;
  const uint32_t max_items_;
  std::atomic<uint32_t> allocate_{0};
  std::atomic<uint32_t> acquire_{0};
  std::atomic<uint32_t> returned_{0};
  std::atomic<uint32_t> dropped_{0};
  std::atomic<uint32_t> invalid_{0};
  std::atomic<int32_t> inuse_{0};
  // The room of the idle buffers, compared with the byte limit on every Put.
  std::atomic<int64_t> pool_byte_size_{0};
  std::atomic<int32_t> pool_items_{0};
  std::atomic<uint32_t> sequence_id_{0};
  ItemMap items_;
  detail::PtrQueue idle_;
};

// Makes a pool and stores it in the registry under its tag, replacing any pool stored there.
// A limit of 0 means kDefaultMaxBytes or kDefaultMaxItems.
Pool* NewTaggedPool(std::string_view tag, uint32_t default_item_size, uint32_t max_bytes,
                    uint32_t max_items);
// The pool of a tag, made with the first-use limits when nobody made one.
Pool* GetPoolByTag(std::string_view tag);
// Get and Put through the pool of a tag.
inline ByteBuffer* Get(std::string_view tag) { return GetPoolByTag(tag)->Get(); }
inline void Put(std::string_view tag, ByteBuffer* b) { GetPoolByTag(tag)->Put(b); }

// One cleanup pass over every registered pool, at most once per kIdleNanos: idle buffers last
// reset more than kIdleNanos ago are dropped, pools with more than 100 live buffers calibrate,
// and pools with fewer than 10 (or exactly 1000 far-too-large returns) forget their sizes.
// Called from one background task only.
void CleanupIdleCachedBytesBuffer();
// Forgets the time of the last pass, so the next call runs. For tests.
void ResetCleanupClockForTesting();

}  // namespace qx::bufferpool
