#include "framework/lib/bufferpool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/lib/bufferpool/object_pool.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/log_capture.h"

namespace qx::bufferpool {
namespace {

class PoolTest : public ::testing::Test {
 protected:
  runtime::VirtualClock clock_;
  // A fresh tag per test: the registry lives for the whole process.
  std::string Tag() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
};

TEST_F(PoolTest, FirstUseMakesPoolWithBuiltInLimits) {
  ByteBuffer* b = Get(Tag());
  Pool* p = GetPoolByTag(Tag());
  EXPECT_EQ(p->max_total_item_count(), 10000u);
  EXPECT_EQ(p->max_total_data_byte_size(), 1073741824u);
  EXPECT_EQ(p->default_item_size(), 0u);
  EXPECT_EQ(b->ID(), 1u);
  EXPECT_EQ(b->Len(), 0u);
  EXPECT_EQ(b->Used(), 2u);  // a hand-out counts one use and its reset another
  b->WriteString("abc");
  Put(Tag(), b);
  ByteBuffer* again = Get(Tag());
  EXPECT_EQ(again, b);  // reused, and reset
  EXPECT_EQ(again->Len(), 0u);
  PoolStats s = p->Stats();
  EXPECT_EQ(s.allocate, 1u);
  EXPECT_EQ(s.acquire, 2u);
  EXPECT_EQ(s.returned, 1u);
  EXPECT_EQ(s.inuse, 1);
  Put(Tag(), again);
}

TEST_F(PoolTest, NewTaggedPoolReplacesEntryAndDefaultsLimits) {
  Pool* a = NewTaggedPool(Tag(), 0, 0, 0);
  EXPECT_EQ(a->max_total_data_byte_size(), 104857600u);
  EXPECT_EQ(a->max_total_item_count(), 100000u);
  Pool* b = NewTaggedPool(Tag(), 128, 1, 2);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetPoolByTag(Tag()), b);
  ByteBuffer* buf = b->Get();
  EXPECT_EQ(buf->Cap(), 128u);
  b->Put(buf);
}

struct PutCase {
  const char* name;
  uint32_t default_size;
  uint32_t max_size;
  size_t len;
  size_t room;
  bool kept;
  bool invalid;
};

TEST_F(PoolTest, PutKeepsOrDropsByProportionAndSizes) {
  const PutCase cases[] = {
      {"far too large for default 1000", 1000, 0, 2000, 30000, false, true},
      {"same buffer, uncalibrated pool", 0, 0, 2000, 30000, true, false},
      {"small length in huge room, uncalibrated", 0, 0, 500, 100000, true, false},
      {"too much room for max 4096", 0, 4096, 100, 8192, false, false},
      {"far too large for max 4096", 0, 4096, 5000, 50000, false, true},
      {"fits max 4096", 0, 4096, 100, 4096, true, false},
  };
  int i = 0;
  for (const PutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pool* p = NewTaggedPool(Tag() + std::to_string(i++), 0, 0, 0);
    p->SetSizesForTesting(c.default_size, c.max_size);
    ByteBuffer* b = p->Get();
    b->GrowTo(c.room);
    b->Extend(c.len);
    ASSERT_EQ(b->Cap(), c.room);
    p->Put(b);
    PoolStats s = p->Stats();
    EXPECT_EQ(s.returned, c.kept ? 1u : 0u);
    EXPECT_EQ(s.dropped, c.kept ? 0u : 1u);
    EXPECT_EQ(s.invalid, c.invalid ? 1u : 0u);
    EXPECT_EQ(s.pool_items, c.kept ? 1 : 0);
    EXPECT_EQ(s.inuse, 0);
  }
}

TEST_F(PoolTest, PutIntoFullQueueDrops) {
  Pool* p = NewTaggedPool(Tag(), 0, 0, 1);
  ByteBuffer* a = p->Get();
  ByteBuffer* b = p->Get();
  p->Put(a);
  p->Put(b);  // inuse 0 <= 1, but the idle queue (room 1) is full
  PoolStats s = p->Stats();
  EXPECT_EQ(s.returned, 1u);
  EXPECT_EQ(s.dropped, 1u);
  EXPECT_EQ(s.pool_items, 1);
  EXPECT_EQ(s.allocate, 2u);
}

TEST_F(PoolTest, ByteLimitDropsWhenIdleRoomIsOver) {
  Pool* p = NewTaggedPool(Tag(), 0, 100, 0);
  ByteBuffer* a = p->Get();
  ByteBuffer* b = p->Get();
  a->GrowTo(200);
  b->GrowTo(10);
  p->Put(a);  // idle room was 0: kept, now 200 > 100
  p->Put(b);
  PoolStats s = p->Stats();
  EXPECT_EQ(s.returned, 1u);
  EXPECT_EQ(s.dropped, 1u);
  EXPECT_EQ(s.pool_byte_size, 200);
}

TEST_F(PoolTest, ForeignBuffersLeaveEntriesAndCountsAlone) {
  Pool* p = NewTaggedPool(Tag(), 0, 0, 0);
  Pool* other = NewTaggedPool(Tag() + "-other", 0, 0, 0);
  ByteBuffer* mine = p->Get();        // ID 1
  ByteBuffer* theirs = other->Get();  // ID 1 as well, in the other pool
  ByteBuffer outside;                 // ID 0, made outside any pool
  outside.WriteString("keep");
  PoolStats before = p->Stats();
  p->Put(theirs);
  p->Drop(theirs);
  p->Put(&outside);
  p->Drop(&outside);
  PoolStats after = p->Stats();
  EXPECT_EQ(after.pool_items, before.pool_items);
  EXPECT_EQ(after.dropped, before.dropped);
  EXPECT_EQ(after.inuse, before.inuse);
  EXPECT_EQ(after.returned, before.returned);
  EXPECT_EQ(outside.Bytes(), "keep");
  // The pool's own buffer 1 is still live and comes back as usual.
  mine->WriteString("x");
  p->Put(mine);
  EXPECT_EQ(p->Get(), mine);
  p->Put(mine);
  other->Put(theirs);
  EXPECT_EQ(other->Stats().returned, 1u);
}

TEST_F(PoolTest, CalibrationTakesMedianAndPercentile95) {
  Pool* p = NewTaggedPool(Tag(), 0, 0, 0);
  std::vector<ByteBuffer*> bufs;
  for (int i = 1; i <= 20; ++i) bufs.push_back(p->Get());
  for (int i = 1; i <= 20; ++i) {
    bufs[i - 1]->WriteString(std::string(i, 'x'));
    p->Put(bufs[i - 1]);
  }
  p->Calibrate();
  EXPECT_EQ(p->max_item_size(), 20u);
  EXPECT_EQ(p->default_item_size(), 11u);

  Pool* ten = NewTaggedPool(Tag() + "-10", 0, 0, 0);
  bufs.clear();
  for (int i = 1; i <= 10; ++i) bufs.push_back(ten->Get());
  for (int i = 1; i <= 10; ++i) {
    bufs[i - 1]->WriteString(std::string(i, 'x'));
    ten->Put(bufs[i - 1]);
  }
  ten->Calibrate();
  EXPECT_EQ(ten->max_item_size(), 0u);
  EXPECT_EQ(ten->default_item_size(), 0u);
}

TEST_F(PoolTest, CalibrationRunsBesideBusyTasks) {
  Pool* p = NewTaggedPool(Tag(), 0, 0, 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      while (!stop.load()) {
        ByteBuffer* b = p->Get();
        b->WriteString(std::string(16 + t * 8, 'y'));
        p->Put(b);
      }
    });
  }
  for (int i = 0; i < 200; ++i) p->Calibrate();
  stop.store(true);
  for (auto& w : workers) w.join();
  PoolStats s = p->Stats();
  EXPECT_EQ(s.inuse, 0);
  EXPECT_EQ(static_cast<size_t>(s.pool_items), s.idle);
}

TEST_F(PoolTest, CleanupDropsOldIdleBuffersAndResetsSizes) {
  ResetCleanupClockForTesting();
  Pool* p = NewTaggedPool(Tag(), 0, 0, 0);
  std::vector<ByteBuffer*> bufs;
  for (int i = 0; i < 5; ++i) bufs.push_back(p->Get());
  for (ByteBuffer* b : bufs) p->Put(b);
  p->SetSizesForTesting(64, 128);
  clock_.Advance(std::chrono::nanoseconds(kIdleNanos + 1));
  CleanupIdleCachedBytesBuffer();
  PoolStats s = p->Stats();
  EXPECT_EQ(s.pool_items, 0);
  EXPECT_EQ(s.idle, 0u);
  EXPECT_EQ(s.dropped, 5u);
  EXPECT_EQ(s.default_item_size, 0u);
  EXPECT_EQ(s.max_item_size, 0u);
}

TEST_F(PoolTest, CleanupRunsAtMostOncePerMinuteAndKeepsFreshBuffers) {
  ResetCleanupClockForTesting();
  CleanupIdleCachedBytesBuffer();  // the first call passes
  Pool* p = NewTaggedPool(Tag(), 0, 0, 0);
  ByteBuffer* b = p->Get();
  p->Put(b);
  // Within a minute of the last pass: nothing happens, although the buffer is old.
  clock_.Advance(std::chrono::nanoseconds(kIdleNanos - 1));
  CleanupIdleCachedBytesBuffer();
  EXPECT_EQ(p->Stats().pool_items, 1);
  clock_.Advance(std::chrono::nanoseconds(2));
  // A fresh hand-out resets the buffer's last access; it survives the pass.
  ByteBuffer* again = p->Get();
  p->Put(again);
  CleanupIdleCachedBytesBuffer();
  EXPECT_EQ(p->Stats().pool_items, 1);
  EXPECT_EQ(p->Stats().idle, 1u);
}

TEST_F(PoolTest, CleanupResetsSizesOnlyAtExactly1000Invalid) {
  for (uint32_t invalid : {1001u, 1000u}) {
    SCOPED_TRACE(invalid);
    ResetCleanupClockForTesting();
    Pool* p = NewTaggedPool(Tag() + std::to_string(invalid), 0, 0, 0);
    std::vector<ByteBuffer*> bufs;
    for (int i = 0; i < 50; ++i) bufs.push_back(p->Get());
    for (ByteBuffer* b : bufs) p->Put(b);
    p->SetSizesForTesting(64, 128);
    p->SetInvalidForTesting(invalid);
    CleanupIdleCachedBytesBuffer();
    PoolStats s = p->Stats();
    EXPECT_EQ(s.pool_items, 50);
    if (invalid == 1000) {
      EXPECT_EQ(s.default_item_size, 0u);
      EXPECT_EQ(s.invalid, 0u);
    } else {
      EXPECT_EQ(s.default_item_size, 64u);
      EXPECT_EQ(s.invalid, 1001u);
    }
  }
}

// The lines of one pool's tag, in logging order.
std::vector<std::string> LinesOf(const std::vector<std::string>& all, const std::string& tag) {
  std::vector<std::string> out;
  for (const std::string& m : all) {
    size_t at = m.find(tag);
    if (at == std::string::npos) continue;
    const size_t end = at + tag.size();
    if (end == m.size() || m[end] == ',' || m[end] == ' ') out.push_back(m);
  }
  return out;
}

TEST_F(PoolTest, LogLinesTellWhyBuffersGoAndSizesChange) {
  ::qx::testing::LogCapture logs(log::Level::kTrace);
  const std::string t = Tag();
  Pool* p = NewTaggedPool(t, 0, 100, 1);  // 100 bytes, 1 item
  p->SetSizesForTesting(1000, 0);
  ByteBuffer* big = p->Get();
  big->GrowTo(30000);
  big->Extend(2000);
  p->Put(big);
  p->SetSizesForTesting(0, 0);
  ByteBuffer* a = p->Get();
  ByteBuffer* b = p->Get();
  ByteBuffer* c = p->Get();
  p->Put(a);  // 2 still out, over the item limit
  b->GrowTo(200);
  p->Put(b);  // kept: the idle room becomes 200
  p->Put(c);  // over the byte limit
  p->SetSizesForTesting(64, 128);
  clock_.Advance(std::chrono::nanoseconds(kIdleNanos + 1));
  ResetCleanupClockForTesting();
  CleanupIdleCachedBytesBuffer();
  EXPECT_EQ(LinesOf(logs.Messages(), t),
            (std::vector<std::string>{
                "pool:" + t +
                    ", buffer is far too large, dropping, default:1000 max:0, "
                    "len:2000 ~< cap:30000",
                t + " hit max items, dropping, 2>1",
                t + " hit max data size, dropping, 200>100",
                "start cleanup:" + t + ", true",
                "cleanup:" + t + ", items:1",
                "dropping old buffer item:" + t + ",id:3,length:0,cap:200",
                "tag: " + t + ", reset default item size",
                "tag: " + t + ", reset max item size",
                "end cleanup:" + t,
            }));

  const std::string cal = t + "-cal";
  Pool* q = NewTaggedPool(cal, 0, 0, 0);
  std::vector<ByteBuffer*> bufs;
  for (int i = 1; i <= 20; ++i) bufs.push_back(q->Get());
  for (int i = 1; i <= 20; ++i) {
    bufs[i - 1]->WriteString(std::string(i, 'x'));
    q->Put(bufs[i - 1]);
  }
  q->Calibrate();
  q->Calibrate();  // nothing changes the second time, so nothing is logged
  EXPECT_EQ(LinesOf(logs.Messages(), cal),
            (std::vector<std::string>{cal + " update max item size from:0 to:20",
                                      cal + " update default item size from:0 to:11"}));
}

TEST(ObjectPoolTest, ReusesQueuedObjectsAndDropsWhenFull) {
  int made = 0;
  int returns = 0;
  auto pool = NewObjectPool<std::string>(
      "objects",
      [&] {
        ++made;
        return std::make_unique<std::string>("new");
      },
      [&] { ++returns; }, 1, 0);
  auto a = pool->Get();
  auto b = pool->Get();
  EXPECT_EQ(made, 2);
  std::string* a_ptr = a.get();
  pool->Put(std::move(a));
  pool->Put(std::move(b));  // queue of 1 is full: dropped
  EXPECT_EQ(returns, 2);
  ObjectPoolStats s = pool->Stats();
  EXPECT_EQ(s.returned, 1u);
  EXPECT_EQ(s.dropped, 1u);
  auto c = pool->Get();
  EXPECT_EQ(c.get(), a_ptr);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(pool->Stats().acquire, 3u);
}

TEST(ObjectPoolTest, MissingAllocateFunctionPanics) {
  try {
    NewObjectPool<int>("no-new", nullptr);
    FAIL() << "expected a panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "allocate function must be set");
  }
}

}  // namespace
}  // namespace qx::bufferpool
