#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/runtime/blocking.h"
#include "platform/runtime/event.h"
#include "platform/runtime/mutex.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/semaphore.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime {
namespace {

using namespace std::chrono_literals;

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessors(4); }
};

TEST_F(SyncTest, MutexExcludesAcrossProcessors) {
  constexpr int kTasks = 32, kIncrements = 2000;
  int64_t counter = 0;  // plain: only the mutex protects it
  runtime::Run([&] {
    Mutex mu;
    WaitGroup wg;
    for (int t = 0; t < kTasks; ++t) {
      wg.Add();
      Spawn([&] {
        for (int i = 0; i < kIncrements; ++i) {
          std::lock_guard<Mutex> lock(mu);
          int64_t v = counter;
          if (i % 64 == 0) Yield();  // hold the lock across a switch
          counter = v + 1;
        }
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_EQ(counter, int64_t{kTasks} * kIncrements);
}

TEST_F(SyncTest, CondVarSignalsAndTimesOut) {
  runtime::Run([] {
    Mutex mu;
    CondVar cv;
    int items = 0;
    Spawn([&] {
      for (int i = 0; i < 100; ++i) {
        std::lock_guard<Mutex> lock(mu);
        ++items;
        cv.Signal();
      }
    });
    int taken = 0;
    while (taken < 100) {
      std::unique_lock<Mutex> lock(mu);
      while (items == 0) cv.Wait(mu);
      taken += items;
      items = 0;
    }
    EXPECT_EQ(taken, 100);
    std::unique_lock<Mutex> lock(mu);
    Time start = Now();
    EXPECT_FALSE(cv.Wait(mu, start + 20ms));
    EXPECT_GE(Now() - start, 20ms);
    EXPECT_TRUE(mu.TryLock() == false);  // Wait gave the lock back
  });
}

TEST_F(SyncTest, SemaphoreTimedAcquireExpiresOrIsWokenFirst) {
  runtime::Run([] {
    Semaphore sem(1);
    EXPECT_TRUE(sem.TryAcquire());
    EXPECT_FALSE(sem.TryAcquire());
    // Nobody releases: the deadline ends the wait.
    Time start = Now();
    EXPECT_FALSE(sem.Acquire(start + 30ms));
    EXPECT_GE(Now() - start, 30ms);
    EXPECT_LT(Now() - start, 2s);
    // Released by another task well before the deadline.
    Spawn([&] {
      Sleep(5ms);
      sem.Release();
    });
    start = Now();
    EXPECT_TRUE(sem.Acquire(start + 10s));
    EXPECT_LT(Now() - start, 5s);
    // A timed-out waiter takes no permit with it.
    EXPECT_EQ(sem.Available(), 0);
    sem.Release();
    EXPECT_EQ(sem.Available(), 1);
  });
}

TEST_F(SyncTest, SemaphoreBoundsConcurrency) {
  std::atomic<int> inside{0}, peak{0};
  runtime::Run([&] {
    Semaphore sem(3);
    WaitGroup wg;
    for (int i = 0; i < 40; ++i) {
      wg.Add();
      Spawn([&] {
        sem.Acquire();
        int now = inside.fetch_add(1) + 1;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        Sleep(1ms);
        inside.fetch_sub(1);
        sem.Release();
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_EQ(peak.load(), 3);
}

TEST_F(SyncTest, EventWakesWaitersOnEveryProcessorAndFromThreads) {
  runtime::Run([] {
    Event ev;
    EXPECT_FALSE(ev.Wait(Now() + 10ms));
    std::atomic<int> woke{0};
    WaitGroup wg;
    for (int i = 0; i < 16; ++i) {
      wg.Add();
      Spawn([&] {
        if (ev.Wait(Now() + 10s)) woke.fetch_add(1);
        wg.Done();
      });
    }
    Sleep(5ms);
    std::thread setter([&] { ev.Set(); });  // a plain thread may set it
    wg.Wait();
    setter.join();
    EXPECT_EQ(woke.load(), 16);
    EXPECT_TRUE(ev.IsSet());
    ev.Wait();  // set stays set
  });
}

TEST_F(SyncTest, PlainThreadsCanWaitToo) {
  runtime::Run([] {
    Event ev;
    Semaphore sem(0);
    std::atomic<bool> got{false}, timed_out{false};
    std::thread waiter([&] {
      timed_out.store(!sem.Acquire(Now() + 10ms));
      got.store(ev.Wait(Now() + 10s));
    });
    Sleep(30ms);
    ev.Set();
    Blocking([&] { waiter.join(); });
    EXPECT_TRUE(timed_out.load());
    EXPECT_TRUE(got.load());
  });
}

TEST_F(SyncTest, WaitGroupRejectsNegativeCount) {
  runtime::Run([] {
    WaitGroup wg;
    EXPECT_THROW(wg.Done(), Panic);
    wg.Wait();  // zero: returns at once
  });
}

}  // namespace
}  // namespace qx::runtime
