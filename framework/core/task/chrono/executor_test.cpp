#include "framework/core/task/chrono/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/task/chrono/errors.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"

namespace qx::task::chrono {
namespace {

using namespace std::chrono_literals;
using qx::testing::ErrorIs;
using qx::testing::InRuntime;
using ::testing::ElementsAre;

// The seconds since t0 at which each run started, and how many ran at once at most.
class Runs {
 public:
  explicit Runs(runtime::Duration takes = {}) : takes_(takes) {}
  Task Fn() {
    return [this](const ContextPtr&) {
      {
        std::lock_guard lock(mu_);
        starts_.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(runtime::Now() - t0_).count());
        max_running_ = std::max(max_running_, ++running_);
      }
      runtime::Sleep(takes_);
      std::lock_guard lock(mu_);
      --running_;
    };
  }
  std::vector<int64_t> Starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }
  int MaxRunning() {
    std::lock_guard lock(mu_);
    return max_running_;
  }

 private:
  const runtime::Time t0_ = runtime::Now();
  const runtime::Duration takes_;
  std::mutex mu_;
  std::vector<int64_t> starts_;
  int running_ = 0;
  int max_running_ = 0;
};

TEST(ExecutorTest, SingleRunsAndDelays) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto executor = NewDefaultTaskExecutor();
    Runs now, later, negative;
    ASSERT_TRUE(executor->Schedule(now.Fn(), 0s));
    ASSERT_TRUE(executor->Schedule(later.Fn(), 7s));
    // A negative period makes a single run; a negative delay counts as 0.
    auto single = executor->ScheduleAtFixedRate(negative.Fn(), -3s, -5s);
    ASSERT_TRUE(single);
    EXPECT_FALSE((*single)->IsPeriodic());
    runtime::Sleep(1min);
    EXPECT_THAT(now.Starts(), ElementsAre(0));
    EXPECT_THAT(later.Starts(), ElementsAre(7));
    EXPECT_THAT(negative.Starts(), ElementsAre(0));
    EXPECT_TRUE((*single)->IsCancelled());  // a single run is over once it ran
    EXPECT_THAT(executor->Schedule(nullptr, 0s), ErrorIs(kErrNilTask));
    EXPECT_TRUE(executor->Shutdown().Recv());
  });
}

TEST(ExecutorTest, FixedRateOverlapsSlowRunsUpToTheLimit) {
  runtime::VirtualClock clock;
  qx::testing::LogCapture logs;
  InRuntime([&] {
    auto executor = NewDefaultTaskExecutor();
    Runs quick, slow(25s), stuck(1h);
    auto q = executor->ScheduleAtFixedRate(quick.Fn(), 0s, 10s);
    auto s = executor->ScheduleAtFixedRate(slow.Fn(), 0s, 10s);
    auto k = executor->ScheduleAtFixedRate(stuck.Fn(), 0s, 10s);
    ASSERT_TRUE(q && s && k);
    runtime::Sleep(55s);
    EXPECT_THAT(quick.Starts(), ElementsAre(0, 10, 20, 30, 40, 50));
    EXPECT_THAT(slow.Starts(), ElementsAre(0, 10, 20, 30, 40, 50));
    EXPECT_EQ(slow.MaxRunning(), 3);
    // A run that never ends caps its schedule at kMaxOverlappingRuns runs under way.
    EXPECT_THAT(stuck.Starts(), ElementsAre(0, 10, 20, 30));
    EXPECT_EQ(stuck.MaxRunning(), kMaxOverlappingRuns);
    EXPECT_EQ(logs.Matching("runs still under way, skipping this run").size(), 2u);  // 40, 50
    // Cancelling a fixed-rate handle stops every later run.
    (*q)->Cancel();
    (*s)->Cancel();
    (*k)->Cancel();
    runtime::Sleep(1h);
    EXPECT_EQ(quick.Starts().size(), 6u);
    EXPECT_EQ(slow.Starts().size(), 6u);
    EXPECT_TRUE(executor->Shutdown().Recv());
  });
}

TEST(ExecutorTest, FixedDelayCountsFromTheEndOfEachRun) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto executor = NewDefaultTaskExecutor();
    Runs runs(3s);
    auto h = executor->ScheduleWithFixedDelay(runs.Fn(), 2s, 10s);
    ASSERT_TRUE(h);
    runtime::Sleep(45s);
    EXPECT_THAT(runs.Starts(), ElementsAre(2, 15, 28, 41));
    EXPECT_EQ(runs.MaxRunning(), 1);
    (*h)->Cancel();
    EXPECT_TRUE(executor->Shutdown().Recv());
  });
}

// A delay or period too long for the clock means "not again in this process's life": it
// neither wraps into the past (a run at once, or runs without end) nor overflows the clock.
TEST(ExecutorTest, DelaysPastTheClocksEndNeverCome) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto executor = NewDefaultTaskExecutor();
    constexpr runtime::Duration kForever = runtime::Duration::max();
    Runs never, rate, delay;
    auto n = executor->Schedule(never.Fn(), kForever);
    auto r = executor->ScheduleAtFixedRate(rate.Fn(), 0s, kForever);
    auto d = executor->ScheduleWithFixedDelay(delay.Fn(), 1s, kForever);
    ASSERT_TRUE(n && r && d);
    runtime::Sleep(1h);
    EXPECT_THAT(never.Starts(), ElementsAre());
    EXPECT_THAT(rate.Starts(), ElementsAre(0));
    EXPECT_THAT(delay.Starts(), ElementsAre(1));
    EXPECT_FALSE((*n)->IsCancelled());
    EXPECT_TRUE(executor->Shutdown().Recv());
  });
}

TEST(ExecutorTest, CancelBeforeDueDropsTheRun) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto executor = NewDefaultTaskExecutor();
    Runs single, periodic;
    auto a = executor->Schedule(single.Fn(), 10s);
    auto b = executor->ScheduleWithFixedDelay(periodic.Fn(), 10s, 10s);
    ASSERT_TRUE(a && b);
    runtime::Sleep(5s);
    (*a)->Cancel();
    (*b)->Cancel();
    EXPECT_TRUE((*a)->IsCancelled());
    runtime::Sleep(1min);
    EXPECT_TRUE(single.Starts().empty());
    EXPECT_TRUE(periodic.Starts().empty());
    EXPECT_TRUE(executor->Shutdown().Recv());
  });
}

// A schedule that ended lets go of its function, also one that holds the schedule's own
// handle; an executor left running is freed with its queue when the Run ends.
TEST(ExecutorTest, EndedSchedulesAndAnUnstoppedExecutorAreFreed) {
  runtime::VirtualClock clock;
  std::weak_ptr<int> cancelled_fn, single_fn, unstopped_fn;
  std::weak_ptr<SimpleTaskExecutor> unstopped;
  InRuntime([&] {
    auto executor = NewDefaultTaskExecutor();
    auto own = std::make_shared<ScheduledRunnableTaskPtr>();
    auto held = std::make_shared<int>(0);
    cancelled_fn = held;
    auto h = executor->ScheduleAtFixedRate(
        [own, held](const ContextPtr&) {
          if (++*held == 2) (*own)->Cancel();
        },
        0s, 1s);
    ASSERT_TRUE(h);
    *own = *h;
    held = std::make_shared<int>(0);
    single_fn = held;
    ASSERT_TRUE(executor->Schedule([held](const ContextPtr&) { ++*held; }, 1s));
    own.reset();
    held.reset();
    runtime::Sleep(5s);
    EXPECT_TRUE(cancelled_fn.expired());
    EXPECT_TRUE(single_fn.expired());
    EXPECT_TRUE(executor->Shutdown().Recv());

    auto left = NewDefaultTaskExecutor();
    unstopped = left;
    held = std::make_shared<int>(0);
    unstopped_fn = held;
    ASSERT_TRUE(left->ScheduleWithFixedDelay([left, held](const ContextPtr&) { ++*held; }, 1s, 1s));
    held.reset();
    runtime::Sleep(3s);
    EXPECT_FALSE(unstopped_fn.expired());
  });
  EXPECT_TRUE(unstopped_fn.expired());
  EXPECT_TRUE(unstopped.expired());
}

TEST(ExecutorTest, ShutdownWaitsForRunsAndRefusesWhatFollows) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto executor = NewDefaultTaskExecutor();
    Runs runs(30s), queued;
    auto delayed = executor->ScheduleWithFixedDelay(runs.Fn(), 0s, 1s);
    auto pending = executor->Schedule(queued.Fn(), 1h);
    ASSERT_TRUE(delayed && pending);
    runtime::Sleep(5s);
    const runtime::Time t0 = runtime::Now();
    runtime::Chan<bool> stopped = executor->Shutdown();
    EXPECT_TRUE(executor->IsShutdown());
    EXPECT_THAT(executor->Schedule(queued.Fn(), 0s), ErrorIs(kErrShutdown));
    EXPECT_THAT(executor->ScheduleAtFixedRate(queued.Fn(), 0s, 1s), ErrorIs(kErrShutdown));
    EXPECT_THAT(executor->ScheduleWithFixedDelay(queued.Fn(), 0s, 1s), ErrorIs(kErrShutdown));
    try {
      (void)executor->Shutdown();
      ADD_FAILURE() << "a second shutdown must raise";
    } catch (const Panic& p) {
      EXPECT_STREQ(p.what(), "executor is already shut down");
    }
    // The reply comes once the run under way has ended, 25 s later.
    EXPECT_EQ(stopped.Recv(), true);
    EXPECT_EQ(runtime::Now() - t0, 25s);
    EXPECT_THAT(runs.Starts(), ElementsAre(0));
    EXPECT_TRUE((*delayed)->IsCancelled());  // ended after shutdown: not queued again
    EXPECT_TRUE((*pending)->IsCancelled());
    EXPECT_TRUE(queued.Starts().empty());
  });
}

// Requests from many tasks racing with the shutdown each end, ok or refused; none hangs.
TEST(ExecutorTest, RequestsRacingTheShutdownNeverHang) {
  std::atomic<int> ok{0}, refused{0}, other{0};
  InRuntime(
      [&] {
        auto executor = NewDefaultTaskExecutor();
        runtime::WaitGroup wg;
        for (int i = 0; i < 32; ++i) {
          wg.Add(1);
          runtime::Spawn([&, executor] {
            for (int j = 0; j < 200; ++j) {
              auto h = executor->ScheduleAtFixedRate([](const ContextPtr&) {}, 0s, 1ms);
              if (h) {
                ++ok;
              } else if (h.error() == kErrShutdown) {
                ++refused;
              } else {
                ++other;
              }
              if (j % 16 == 0) runtime::Yield();
            }
            wg.Done();
          });
        }
        runtime::Yield();
        EXPECT_TRUE(executor->Shutdown().Recv());
        wg.Wait();
      },
      4);
  EXPECT_EQ(ok + refused, 32 * 200);
  EXPECT_EQ(other, 0);
}

TEST(ExecutorTest, RaisedFailuresAreLoggedAndTheScheduleGoesOn) {
  runtime::VirtualClock clock;
  qx::testing::LogCapture logs;
  log::SetDebugSwitch(false);
  InRuntime([&] {
    auto executor = NewDefaultTaskExecutor();
    std::atomic<int> runs{0};
    auto h = executor->ScheduleWithFixedDelay(
        [&](const ContextPtr& ctx) {
          EXPECT_FALSE(ctx->Cancelled());
          ++runs;
          throw Panic("boom");
        },
        0s, 10s);
    ASSERT_TRUE(h);
    runtime::Sleep(25s);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(logs.Matching("ERR boom").size(), 3u);
    EXPECT_TRUE(executor->Shutdown().Recv());
  });
}

// With the debug switch on, a raised failure is not caught: it ends the process.
TEST(ExecutorDeathTest, RaiseEndsTheProcessWithTheDebugSwitchOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log::SetDebugSwitch(true);
        runtime::VirtualClock clock;
        InRuntime([] {
          auto executor = NewDefaultTaskExecutor();
          (void)executor->Schedule([](const ContextPtr&) { throw Panic("fatal run"); }, 0s);
          runtime::Sleep(1s);
        });
      },
      ::testing::ExitedWithCode(2), "fatal run");
}

}  // namespace
}  // namespace qx::task::chrono
