#include "framework/core/pipeline/pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "framework/core/pipeline/pool_errors.h"
#include "framework/core/pipeline/pool_registry.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::pipeline {
namespace {

using qx::testing::ErrorIs;
using qx::testing::HasErrorText;
using qx::testing::InRuntime;
using qx::testing::IsOk;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::shared_ptr<Pool> MustPool(int size, std::vector<Option> options = {}) {
  Result<std::shared_ptr<Pool>> p = NewPool(size, std::move(options));
  if (!p) throw Panic(std::string(p.error().Message()));
  return *p;
}

// Yields until cond holds; the tasks it waits for run on the runtime meanwhile.
template <class F>
void YieldUntil(F cond) {
  while (!cond()) runtime::Yield();
}

class CapturingLogger final : public Logger {
 public:
  void Printf(std::string_view fmt, std::span<const format::Arg> args) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(format::SprintfArgs(fmt, args));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(NewPoolTest, SizesAndOptions) {
  runtime::VirtualClock clock;
  InRuntime([] {
    std::shared_ptr<Pool> unlimited = MustPool(0);
    EXPECT_EQ(unlimited->Cap(), -1);
    EXPECT_EQ(unlimited->Free(), -1);
    unlimited->Tune(5);
    EXPECT_EQ(unlimited->Cap(), -1);
    unlimited->Release();

    EXPECT_THAT(NewPool(0, {WithPreAlloc(true)}), ErrorIs(kErrInvalidPreAllocSize));
    EXPECT_THAT(NewPool(0, {WithPreAlloc(true)}),
                HasErrorText("can not set up a negative capacity under PreAlloc mode"));
    EXPECT_THAT(NewPool(4, {WithExpiryDuration(-seconds(1))}),
                HasErrorText("invalid expiry for pool"));

    std::shared_ptr<Pool> fixed = MustPool(3, {WithPreAlloc(true)});
    EXPECT_EQ(fixed->Free(), 3);
    fixed->Tune(5);  // a pre-allocated ring cannot grow
    EXPECT_EQ(fixed->Cap(), 3);
    fixed->Release();
  });
}

TEST(PoolTest, NonblockingAndMaxBlockingTurnCallersAway) {
  runtime::VirtualClock clock;
  InRuntime([] {
    runtime::Event release;
    std::shared_ptr<Pool> nonblocking = MustPool(1, {WithNonblocking(true)});
    ASSERT_THAT(nonblocking->SubmitSimpleTask([&] { release.Wait(); }), IsOk());
    EXPECT_THAT(nonblocking->SubmitSimpleTask([] {}), ErrorIs(kErrPoolOverload));

    std::shared_ptr<Pool> bounded = MustPool(1, {WithMaxBlockingTasks(1)});
    std::atomic<int> ran{0};
    ASSERT_THAT(bounded->SubmitSimpleTask([&] { release.Wait(); }), IsOk());
    runtime::WaitGroup waiter;
    waiter.Add(1);
    runtime::Spawn([&] {
      EXPECT_THAT(bounded->SubmitSimpleTask([&] { ran++; }), IsOk());
      waiter.Done();
    });
    YieldUntil([&] { return bounded->Blocking() == 1; });
    EXPECT_THAT(bounded->SubmitSimpleTask([] {}), ErrorIs(kErrPoolOverload));
    release.Set();  // the running task ends: the waiting caller gets its worker
    waiter.Wait();
    YieldUntil([&] { return ran.load() == 1; });
    EXPECT_EQ(bounded->Running(), 1);
    nonblocking->Release();
    bounded->Release();
  });
}

TEST(PoolTest, CapacityHoldsUnderContention) {
  runtime::VirtualClock clock;
  InRuntime(
      [] {
        constexpr int kCap = 3;
        std::shared_ptr<Pool> pool = MustPool(kCap);
        std::atomic<int> active{0};
        std::atomic<int> most{0};
        std::atomic<int> most_running{0};
        std::atomic<int> done{0};
        runtime::WaitGroup submitters;
        constexpr int kSubmitters = 16;
        constexpr int kEach = 50;
        for (int s = 0; s < kSubmitters; s++) {
          submitters.Add(1);
          runtime::Spawn([&] {
            for (int i = 0; i < kEach; i++) {
              Error err = pool->SubmitSimpleTask([&] {
                int now = ++active;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                int running = pool->Running();
                seen = most_running.load();
                while (running > seen && !most_running.compare_exchange_weak(seen, running)) {
                }
                runtime::Yield();
                --active;
                ++done;
              });
              EXPECT_THAT(err, IsOk());
            }
            submitters.Done();
          });
        }
        submitters.Wait();
        YieldUntil([&] { return done.load() == kSubmitters * kEach; });
        EXPECT_LE(most.load(), kCap);
        EXPECT_LE(most_running.load(), kCap);
        EXPECT_LE(pool->Running(), kCap);
        pool->Release();
      },
      4);
}

TEST(PoolTest, IdleWorkersExpire) {
  runtime::VirtualClock clock;
  InRuntime([] {
    std::shared_ptr<Pool> pool = MustPool(4, {WithExpiryDuration(seconds(2))});
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; i++) {
      ASSERT_THAT(pool->SubmitSimpleTask([&] { ran++; }), IsOk());
    }
    YieldUntil([&] { return ran.load() == 3; });
    EXPECT_GE(pool->Running(), 1);
    runtime::Sleep(seconds(1));
    EXPECT_GE(pool->Running(), 1);  // idle for 1 s only
    runtime::Sleep(seconds(4));     // past a tick that sees them idle for 2 s
    EXPECT_EQ(pool->Running(), 0);
    // A new task still finds a worker.
    ASSERT_THAT(pool->SubmitSimpleTask([&] { ran++; }), IsOk());
    YieldUntil([&] { return ran.load() == 4; });
    pool->Release();
  });
}

TEST(PoolTest, TuneUpWakesEveryWaiter) {
  runtime::VirtualClock clock;
  InRuntime(
      [] {
        std::shared_ptr<Pool> pool = MustPool(2);
        runtime::Event release;
        std::atomic<int> ran{0};
        for (int i = 0; i < 2; i++) {
          ASSERT_THAT(pool->SubmitSimpleTask([&] { release.Wait(); }), IsOk());
        }
        runtime::WaitGroup waiters;
        for (int i = 0; i < 3; i++) {
          waiters.Add(1);
          runtime::Spawn([&] {
            EXPECT_THAT(pool->SubmitSimpleTask([&] { ran++; }), IsOk());
            waiters.Done();
          });
        }
        YieldUntil([&] { return pool->Blocking() == 3; });
        pool->Tune(5);
        waiters.Wait();  // all three got a worker while the first two still hold theirs
        YieldUntil([&] { return ran.load() == 3; });
        EXPECT_EQ(pool->Cap(), 5);
        EXPECT_LE(pool->Running(), 5);
        release.Set();
        pool->Release();
      },
      2);
}

TEST(PoolTest, ReleaseRebootAndAWaiterOnAClosedPool) {
  runtime::VirtualClock clock;
  InRuntime([] {
    std::shared_ptr<Pool> pool = MustPool(1);
    runtime::Event release;
    ASSERT_THAT(pool->SubmitSimpleTask([&] { release.Wait(); }), IsOk());
    runtime::WaitGroup waiter;
    waiter.Add(1);
    runtime::Spawn([&] {
      // Woken by the Release, the caller is told the pool closed, not handed a worker.
      EXPECT_THAT(pool->SubmitSimpleTask([] { ADD_FAILURE() << "ran on a closed pool"; }),
                  ErrorIs(kErrPoolClosed));
      waiter.Done();
    });
    YieldUntil([&] { return pool->Blocking() == 1; });
    pool->Release();
    waiter.Wait();
    EXPECT_TRUE(pool->IsClosed());
    EXPECT_THAT(pool->SubmitSimpleTask([] {}), HasErrorText("this pool has been closed"));
    release.Set();
    YieldUntil([&] { return pool->Running() == 0; });  // the busy worker ends after its task

    pool->Reboot();
    std::atomic<int> ran{0};
    EXPECT_THAT(pool->SubmitSimpleTask([&] { ran++; }), IsOk());
    YieldUntil([&] { return ran.load() == 1; });
    pool->Release();
  });
}

TEST(PoolTest, RebootedPreAllocPoolStopsWorkersAfterEachTask) {
  runtime::VirtualClock clock;
  // One processor thread: the worker is back in the ring before this task runs again.
  InRuntime(
      [] {
        std::shared_ptr<Pool> pool = MustPool(2, {WithPreAlloc(true)});
        std::atomic<int> ran{0};
        ASSERT_THAT(pool->SubmitSimpleTask([&] { ran++; }), IsOk());
        YieldUntil([&] { return ran.load() == 1 && pool->Running() == 1; });
        pool->Release();  // drops the ring that held the idle worker
        YieldUntil([&] { return pool->Running() == 0; });
        pool->Reboot();
        ASSERT_THAT(pool->SubmitSimpleTask([&] { ran++; }), IsOk());
        YieldUntil([&] { return ran.load() == 2; });
        YieldUntil([&] { return pool->Running() == 0; });  // it could not return: it stopped
        pool->Release();
      },
      1);
}

TEST(PoolTest, ReleaseTimeout) {
  runtime::VirtualClock clock;
  InRuntime([] {
    std::shared_ptr<Pool> idle = MustPool(2);
    std::atomic<int> ran{0};
    ASSERT_THAT(idle->SubmitSimpleTask([&] { ran++; }), IsOk());
    YieldUntil([&] { return ran.load() == 1; });
    runtime::Time t0 = runtime::Now();
    EXPECT_THAT(idle->ReleaseTimeout(seconds(1)), IsOk());
    EXPECT_LT(runtime::Now() - t0, seconds(1));
    EXPECT_THAT(idle->ReleaseTimeout(seconds(1)), HasErrorText("pool is already closed"));

    std::shared_ptr<Pool> busy = MustPool(2);
    runtime::Event release;
    ASSERT_THAT(busy->SubmitSimpleTask([&] { release.Wait(); }), IsOk());
    t0 = runtime::Now();
    EXPECT_THAT(busy->ReleaseTimeout(milliseconds(100)), ErrorIs(kErrTimeout));
    EXPECT_GE(runtime::Now() - t0, milliseconds(100));
    release.Set();
  });
}

TEST(PoolTest, ARaisingTaskEndsOnlyItsWorker) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto logger = std::make_shared<CapturingLogger>();
    std::shared_ptr<Pool> pool = MustPool(1, {WithLogger(logger)});
    ASSERT_THAT(pool->SubmitSimpleTask([] { throw Panic("boom"); }), IsOk());
    YieldUntil([&] { return pool->Running() == 0; });
    std::vector<std::string> lines = logger->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "worker exits from a panic: boom\n");
    EXPECT_THAT(lines[1], ::testing::StartsWith("worker exits from panic: "));
    EXPECT_LE(lines[1].size(), std::string("worker exits from panic: \n").size() + 4096);

    std::atomic<int> ran{0};
    ASSERT_THAT(pool->SubmitSimpleTask([&] { ran++; }), IsOk());
    YieldUntil([&] { return ran.load() == 1; });
    pool->Release();

    std::string handled;
    std::shared_ptr<Pool> with_handler =
        MustPool(1, {WithLogger(logger),
                     WithPanicHandler([&](const std::exception& e) { handled = e.what(); })});
    ASSERT_THAT(with_handler->SubmitSimpleTask([] { throw Panic("bad"); }), IsOk());
    YieldUntil([&] { return !handled.empty(); });
    EXPECT_EQ(handled, "bad");
    EXPECT_EQ(logger->Lines().size(), 2u);
    with_handler->Release();
  });
}

TEST(PoolStatsTest, EmptyUntilAPoolIsTagged) {
  runtime::VirtualClock clock;
  InRuntime([] {
    EXPECT_EQ(format::Sprintf("%v", GetPoolStats()), "map[]");
    std::shared_ptr<Pool> pool = MustPool(7);
    RegisterTaggedPool("search", pool);
    {
      std::shared_ptr<Pool> gone = MustPool(1);
      RegisterTaggedPool("gone", gone);
      gone->Release();
    }
    runtime::Sleep(seconds(2));  // the purge task, the last holder of "gone", ends at its tick
    EXPECT_EQ(format::Sprintf("%v", GetPoolStats()),
              "map[search:map[blocking:0 capacity:7 running:0]]");
    pool->Release();
  });
}

}  // namespace
}  // namespace qx::pipeline
