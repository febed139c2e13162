// Where tasks run: light work gathers on few processors, a burst spreads again, and timers and
// wake-ups reach tasks on time whichever processors sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime {
namespace {

using namespace std::chrono_literals;

class SchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessors(4); }
  void TearDown() override { SetProcessors(0); }
};

// The processors seen, under a lock.
struct SeenProcessors {
  std::mutex mu;
  std::set<int> procs;
  void Add(int p) {
    std::lock_guard<std::mutex> lock(mu);
    procs.insert(p);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu);
    return procs.size();
  }
};

// Keeps the calling thread busy for d without letting other tasks run.
void BusyFor(Duration d) {
  const Time until = Clock::now() + d;
  while (Clock::now() < until) {
  }
}

TEST_F(SchedulingTest, LightWorkGathersAndABurstSpreadsAgain) {
  // 48 tasks, placed round-robin, wake in turns of four every 2 ms: little work at a time,
  // which one processor does while the others sleep. Then all of them have work at once.
  constexpr int kTasks = 48;
  constexpr int kSlots = 12;
  constexpr int kRounds = 20;
  constexpr Duration kSlot = 2ms;
  SeenProcessors gathered, spread;
  std::atomic<int64_t> worst_late_us{0};
  runtime::Run([&] {
    WaitGroup idle, busy;
    Event go;
    const Time start = Now() + 20ms;
    for (int i = 0; i < kTasks; ++i) {
      idle.Add();
      busy.Add();
      Spawn([&, i] {
        for (int r = 0; r < kRounds; ++r) {
          const Time due = start + (r * kSlots + i % kSlots) * kSlot;
          SleepUntil(due);
          const int64_t late =
              std::chrono::duration_cast<std::chrono::microseconds>(Now() - due).count();
          int64_t worst = worst_late_us.load();
          while (late > worst && !worst_late_us.compare_exchange_weak(worst, late)) {
          }
          if (r >= kRounds - 5) gathered.Add(ProcessorIndex());
        }
        idle.Done();
        ASSERT_TRUE(go.Wait(Now() + 10s));
        for (int k = 0; k < 100; ++k) {
          BusyFor(50us);
          spread.Add(ProcessorIndex());
          Yield();
        }
        busy.Done();
      });
    }
    idle.Wait();
    go.Set();
    busy.Wait();
  });
  // Pinned where they were placed, the tasks would keep all four processors waking.
  EXPECT_LE(gathered.Size(), 2u);
  EXPECT_GE(spread.Size(), 3u);
  EXPECT_LT(worst_late_us.load(), 80000) << "a timer waited for a processor that slept on";
}

TEST_F(SchedulingTest, TimersOfSleepingProcessorsFireOnTime) {
  // Tasks on every processor sleep for periods that rarely coincide, so that at each moment
  // some processors sleep with timers of their own pending.
  constexpr int kTasks = 8;
  const Duration periods[kTasks] = {3ms, 5ms, 7ms, 11ms, 13ms, 17ms, 19ms, 23ms};
  std::atomic<int> wakes{0};
  std::atomic<int> late{0};
  runtime::Run([&] {
    WaitGroup wg;
    const Time end = Now() + 400ms;
    for (int i = 0; i < kTasks; ++i) {
      wg.Add();
      Spawn([&, i] {
        for (Time due = Now() + periods[i]; due < end; due += periods[i]) {
          SleepUntil(due);
          wakes.fetch_add(1);
          if (Now() - due > 60ms) late.fetch_add(1);
        }
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_GT(wakes.load(), 200);
  EXPECT_EQ(late.load(), 0);
}

TEST_F(SchedulingTest, ALongTaskDoesNotHoldUpTheTimersOfOtherProcessors) {
  // One task keeps its processor for 400 ms without yielding; the timers of the tasks that
  // run elsewhere must not be left to it.
  std::atomic<int> hog_proc{-1};
  std::atomic<int64_t> worst_late_ms{0};
  std::atomic<int> wakes{0};
  runtime::Run([&] {
    WaitGroup wg;
    Event started;
    wg.Add();
    Spawn([&] {
      hog_proc.store(ProcessorIndex());
      started.Set();
      BusyFor(400ms);
      wg.Done();
    });
    ASSERT_TRUE(started.Wait(Now() + 10s));
    const Time end = Now() + 350ms;
    for (int i = 0; i < 6; ++i) {
      wg.Add();
      Spawn([&] {
        if (ProcessorIndex() != hog_proc.load()) {
          for (Time due = Now() + 10ms; due < end; due += 10ms) {
            SleepUntil(due);
            wakes.fetch_add(1);
            const int64_t late =
                std::chrono::duration_cast<std::chrono::milliseconds>(Now() - due).count();
            int64_t worst = worst_late_ms.load();
            while (late > worst && !worst_late_ms.compare_exchange_weak(worst, late)) {
            }
          }
        }
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_GT(wakes.load(), 20);
  EXPECT_LT(worst_late_ms.load(), 200);
}

TEST_F(SchedulingTest, WorkQueuedWhileEveryProcessorSleepsRunsPromptly) {
  // Nothing has a timer: every processor sleeps until a plain thread wakes one task, which
  // wakes another one, most likely placed on another sleeping processor.
  std::atomic<int64_t> took_ms{-1};
  runtime::Run([&] {
    Event first, second;
    WaitGroup wg;
    wg.Add(2);
    Spawn([&] {
      first.Wait();
      second.Set();
      wg.Done();
    });
    Spawn([&] {
      second.Wait();
      wg.Done();
    });
    const Time set_at = Now() + 50ms;
    std::thread waker([&] {
      std::this_thread::sleep_until(set_at);
      first.Set();
    });
    wg.Wait();
    took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - set_at).count();
    waker.join();
  });
  EXPECT_GE(took_ms.load(), 0);
  EXPECT_LT(took_ms.load(), 1000);
}

}  // namespace
}  // namespace qx::runtime
