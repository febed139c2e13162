#include "framework/lib/bufferpool/pool.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::bufferpool {
namespace {

struct TagHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using PoolMap = std::unordered_map<std::string, Pool*, TagHash, std::equal_to<>>;

// The registry: readers load the current snapshot without a lock; writers build a new
// snapshot under the lock and publish it. Pools and retired snapshots are kept for the life of
// the process, so a reader holding either never sees it go away.
struct Registry {
  std::mutex mu;
  std::atomic<const PoolMap*> current{nullptr};
  std::vector<std::unique_ptr<Pool>> pools;
  std::vector<std::unique_ptr<const PoolMap>> snapshots;

  Registry() {
    snapshots.push_back(std::make_unique<PoolMap>());
    current.store(snapshots.back().get());
  }

  Pool* Find(std::string_view tag) const {
    const PoolMap* m = current.load(std::memory_order_acquire);
    auto it = m->find(tag);
    return it == m->end() ? nullptr : it->second;
  }

  // Under mu.
  Pool* Insert(std::unique_ptr<Pool> pool) {
    auto next = std::make_unique<PoolMap>(*current.load(std::memory_order_relaxed));
    Pool* p = pool.get();
    (*next)[p->tag()] = p;
    pools.push_back(std::move(pool));
    current.store(next.get(), std::memory_order_release);
    snapshots.push_back(std::move(next));
    return p;
  }
};

Registry& GetRegistry() {
  static Registry* r = new Registry();
  return *r;
}

std::atomic<bool> g_cleanup_ran{false};
std::atomic<int64_t> g_last_cleanup{0};

}  // namespace

int64_t Now() {
  // Read on every buffer reset (several per request) for idle ages of seconds: the scheduling
  // round's shared clock reading is precise enough.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             runtime::RoundNow().time_since_epoch())
      .count();
}

// ItemMap

void ItemMap::Store(uint32_t id, std::unique_ptr<ByteBuffer> b) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  items_[id] = std::move(b);
}

void ItemMap::Delete(uint32_t id) {
  std::unique_ptr<ByteBuffer> gone;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return;
    gone = std::move(it->second);
    items_.erase(it);
  }
}

bool ItemMap::Contains(uint32_t id) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return items_.count(id) != 0;
}

// Pool

Pool::Pool(std::string tag, uint32_t default_item_size, uint32_t max_bytes, uint32_t max_items)
    : tag_(std::move(tag)),
      default_item_size_(default_item_size),
      max_bytes_(max_bytes == 0 ? kDefaultMaxBytes : max_bytes),
      max_items_(max_items == 0 ? kDefaultMaxItems : max_items),
      idle_(max_items == 0 ? kDefaultMaxItems : max_items) {}

ByteBuffer* Pool::NewBuffer() {
  auto owned = std::make_unique<ByteBuffer>();
  ByteBuffer* b = owned.get();
  uint32_t room = default_item_size_.load(std::memory_order_relaxed);
  if (room > 0) b->MoveTo(room);
  b->last_access_ = Now();
  b->owner_ = this;
  b->calibration_size_.store(room, std::memory_order_relaxed);
  // Numbers wrap at 2^32; skip 0 (buffers made outside a pool) and numbers still in use, so
  // that one entry never replaces another.
  uint32_t id;
  do {
    id = sequence_id_.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0 || items_.Contains(id));
  b->id_ = id;
  allocate_.fetch_add(1, std::memory_order_relaxed);
  pool_items_.fetch_add(1, std::memory_order_relaxed);
  items_.Store(id, std::move(owned));
  return b;
}

ByteBuffer* Pool::GetOnly() {
  auto* b = static_cast<ByteBuffer*>(idle_.TryPop());
  if (b != nullptr) {
    pool_byte_size_.fetch_sub(static_cast<int64_t>(b->room_), std::memory_order_relaxed);
  }
  return b;
}

void Pool::PutOnly(ByteBuffer* b) {
  int64_t room = static_cast<int64_t>(b->room_);
  pool_byte_size_.fetch_add(room, std::memory_order_relaxed);
  if (!idle_.TryPush(b)) {
    pool_byte_size_.fetch_sub(room, std::memory_order_relaxed);
    Drop(b);
    return;
  }
}

ByteBuffer* Pool::Get() {
  ByteBuffer* b = GetOnly();
  if (b == nullptr) b = NewBuffer();
  ++b->used_;
  inuse_.fetch_add(1, std::memory_order_relaxed);
  acquire_.fetch_add(1, std::memory_order_relaxed);
  b->Reset();
  return b;
}

void Pool::Put(ByteBuffer* b) {
  if (!Owns(b)) return;
  int32_t inuse = inuse_.fetch_sub(1, std::memory_order_relaxed) - 1;
  const uint64_t len = b->len_;
  const uint64_t cap = b->Cap();
  b->calibration_size_.store(
      static_cast<uint32_t>(std::min<uint64_t>(len != 0 ? len : cap, UINT32_MAX)),
      std::memory_order_relaxed);
  const uint64_t def = default_item_size_.load(std::memory_order_relaxed);
  const uint64_t max = max_item_size_.load(std::memory_order_relaxed);

  const bool out_of_proportion = (len > 1024 && cap > 10 * len) || (max != 0 && cap > 10 * max);
  const bool over_sizes = (def != 0 && len > def) || (max != 0 && len > max);
  if (out_of_proportion && over_sizes) {
    invalid_.fetch_add(1, std::memory_order_relaxed);
    log::Debugf("pool:%v, buffer is far too large, dropping, default:%v max:%v, len:%v ~< cap:%v",
                tag_, def, max, len, cap);
    Drop(b);
    return;
  }
  if (max_items_ != 0 && inuse > static_cast<int64_t>(max_items_)) {
    log::Tracef("%v hit max items, dropping, %v>%v", tag_, inuse, max_items_);
    Drop(b);
    return;
  }
  if (const int64_t bytes = pool_byte_size_.load(std::memory_order_relaxed);
      max_bytes_ != 0 && bytes > max_bytes_) {
    log::Tracef("%v hit max data size, dropping, %v>%v", tag_, bytes, max_bytes_);
    Drop(b);
    return;
  }
  if (max != 0 && b->room_ > max) {
    Drop(b);
    return;
  }
  int64_t room = static_cast<int64_t>(b->room_);
  pool_byte_size_.fetch_add(room, std::memory_order_relaxed);
  if (idle_.TryPush(b)) {
    returned_.fetch_add(1, std::memory_order_relaxed);
  } else {
    pool_byte_size_.fetch_sub(room, std::memory_order_relaxed);
    Drop(b);
  }
}

void Pool::Drop(ByteBuffer* b) {
  if (!Owns(b)) return;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  pool_items_.fetch_sub(1, std::memory_order_relaxed);
  b->Release();
  b->owner_ = nullptr;
  items_.Delete(b->id_);
}

void Pool::Calibrate() {
  uint32_t expected = 0;
  if (!calibrating_.compare_exchange_strong(expected, 1)) return;
  if (pool_items_.load(std::memory_order_relaxed) > 10) {
    std::vector<uint32_t> sizes;
    items_.Range([&](uint32_t, const ByteBuffer& b) {
      sizes.push_back(b.calibration_size_.load(std::memory_order_relaxed));
      return true;
    });
    std::sort(sizes.begin(), sizes.end());
    const size_t n = sizes.size();
    if (n > 0) {
      size_t i95 = static_cast<size_t>(static_cast<float>(n) * 0.95f);
      if (i95 > 0 && i95 <= n - 1 && sizes[i95] != max_item_size_.load()) {
        log::Debugf("%v update max item size from:%v to:%v", tag_, max_item_size_.load(),
                    sizes[i95]);
        max_item_size_.store(sizes[i95]);
      }
      size_t i50 = static_cast<size_t>(static_cast<float>(n) * 0.5f);
      if (i50 > 0 && i50 <= n - 1 && sizes[i50] != default_item_size_.load() &&
          sizes[i50] < max_item_size_.load()) {
        log::Debugf("%v update default item size from:%v to:%v", tag_, default_item_size_.load(),
                    sizes[i50]);
        default_item_size_.store(sizes[i50]);
      }
    }
  }
  calibrating_.store(0);
}

void Pool::CleanupIdle(int64_t now) {
  const int32_t count = pool_items_.load(std::memory_order_relaxed);
  log::Tracef("cleanup:%v, items:%v", tag_, count);
  if (count > 0) {
    for (int32_t i = 0; i < count + 1; ++i) {
      ByteBuffer* b = GetOnly();
      if (b == nullptr) continue;
      if (now - b->last_access_ <= kIdleNanos) {
        PutOnly(b);
      } else {
        log::Tracef("dropping old buffer item:%v,id:%v,length:%v,cap:%v", tag_, b->id_, b->len_,
                    b->Cap());
        Drop(b);
      }
    }
  }
  if (count > 100) Calibrate();
  bool reset = count < 10;
  if (!reset) {
    uint32_t expected = 1000;
    reset = invalid_.compare_exchange_strong(expected, 0);
  }
  if (reset) {
    if (default_item_size_.exchange(0) != 0) log::Debugf("tag: %v, reset default item size", tag_);
    if (max_item_size_.exchange(0) != 0) log::Debugf("tag: %v, reset max item size", tag_);
  }
}

PoolStats Pool::Stats() const {
  PoolStats s;
  s.allocate = allocate_.load();
  s.acquire = acquire_.load();
  s.returned = returned_.load();
  s.dropped = dropped_.load();
  s.invalid = invalid_.load();
  s.inuse = inuse_.load();
  s.pool_byte_size = pool_byte_size_.load();
  s.pool_items = pool_items_.load();
  s.default_item_size = default_item_size_.load();
  s.max_item_size = max_item_size_.load();
  s.idle = idle_.Size();
  return s;
}

void Pool::SetSizesForTesting(uint32_t default_item_size, uint32_t max_item_size) {
  default_item_size_.store(default_item_size);
  max_item_size_.store(max_item_size);
}

// Package functions

Pool* NewTaggedPool(std::string_view tag, uint32_t default_item_size, uint32_t max_bytes,
                    uint32_t max_items) {
  Registry& r = GetRegistry();
  auto pool = std::make_unique<Pool>(std::string(tag), default_item_size, max_bytes, max_items);
  std::lock_guard<std::mutex> lock(r.mu);
  return r.Insert(std::move(pool));
}

Pool* GetPoolByTag(std::string_view tag) {
  Registry& r = GetRegistry();
  if (Pool* p = r.Find(tag)) return p;
  std::lock_guard<std::mutex> lock(r.mu);
  if (Pool* p = r.Find(tag)) return p;
  return r.Insert(
      std::make_unique<Pool>(std::string(tag), 0, kFirstUseMaxBytes, kFirstUseMaxItems));
}

void CleanupIdleCachedBytesBuffer() {
  const int64_t now = Now();
  if (g_cleanup_ran.load() && now - g_last_cleanup.load() <= kIdleNanos) return;
  g_cleanup_ran.store(true);
  g_last_cleanup.store(now);
  Registry& r = GetRegistry();
  const PoolMap* m = r.current.load(std::memory_order_acquire);
  for (const auto& [tag, pool] : *m) {
    log::Tracef("start cleanup:%v, %v", tag, pool != nullptr);
    if (pool != nullptr) pool->CleanupIdle(now);
    log::Tracef("end cleanup:%v", tag);
  }
}

void ResetCleanupClockForTesting() { g_cleanup_ran.store(false); }

}  // namespace qx::bufferpool
