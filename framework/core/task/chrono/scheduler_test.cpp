#include "framework/core/task/chrono/scheduler.h"

#include <cctz/civil_time.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/task/chrono/errors.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::task::chrono {
namespace {

using namespace std::chrono_literals;
using qx::testing::ErrorIs;
using qx::testing::HasErrorText;
using qx::testing::InRuntime;
using ::testing::ElementsAre;

// The UTC wall times ("hh:mm:ss") at which each run started.
class WallRuns {
 public:
  Task Fn() {
    return [this](const ContextPtr&) {
      std::lock_guard lock(mu_);
      times_.push_back(cctz::format("%H:%M:%S", runtime::WallNow(), cctz::utc_time_zone()));
    };
  }
  std::vector<std::string> Times() {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> times_;
};

// The virtual wall clock starts at 2026-01-01T00:00:00Z; this one a little past 00:00:02.
const runtime::WallTime kStart = runtime::kVirtualWallStart + 2s + 300ms;

TEST(SchedulerTest, StartTimesGiveWholeSecondDelays) {
  runtime::VirtualClock clock(kStart);
  auto fn = [](const ContextPtr&) {};
  Result<SchedulerTask> none = CreateSchedulerTask(fn, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetInitialDelay(), 0s);
  EXPECT_EQ(none->location, cctz::local_time_zone());

  Result<SchedulerTask> past = CreateSchedulerTask(fn, {WithStartTime(2025, 6, 1, 12, 0, 0)});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->GetInitialDelay(), 0s);

  // 30 s from now in local civil time: 00:00:02.3 to 00:00:32 counts as 30 s.
  const cctz::civil_second now_local = cctz::convert(
      std::chrono::floor<std::chrono::seconds>(runtime::WallNow()), cctz::local_time_zone());
  const cctz::civil_second later = now_local + 30;
  Result<SchedulerTask> future = CreateSchedulerTask(
      fn, {WithStartTime(static_cast<int>(later.year()), later.month(), later.day(), later.hour(),
                         later.minute(), later.second())});
  ASSERT_TRUE(future);
  EXPECT_EQ(future->GetInitialDelay(), 30s);

  // A start beyond the clock's range is far in the future, not wrapped into the past; one
  // before its range is past.
  Result<SchedulerTask> far = CreateSchedulerTask(fn, {WithStartTime(9999, 12, 31, 0, 0, 0)});
  ASSERT_TRUE(far);
  EXPECT_GT(far->GetInitialDelay(), 24h * 365 * 200);
  Result<SchedulerTask> early = CreateSchedulerTask(fn, {WithStartTime(1000, 1, 1, 0, 0, 0)});
  ASSERT_TRUE(early);
  EXPECT_EQ(early->GetInitialDelay(), 0s);

  EXPECT_THAT(CreateSchedulerTask(nullptr, {}), ErrorIs(kErrNilTask));
  const Error refused = NewError("refused");
  EXPECT_THAT(CreateSchedulerTask(fn, {[&](SchedulerTask&) { return refused; }}), ErrorIs(refused));
}

TEST(SchedulerTest, PeriodicKindsHonourTheStartTime) {
  runtime::VirtualClock clock(kStart);
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    WallRuns rate, delay, once;
    const cctz::civil_second at =
        cctz::convert(std::chrono::floor<std::chrono::seconds>(runtime::WallNow()) + 10s,
                      cctz::local_time_zone());
    const Options start{WithStartTime(static_cast<int>(at.year()), at.month(), at.day(), at.hour(),
                                      at.minute(), at.second())};
    auto a = scheduler->ScheduleAtFixedRate(rate.Fn(), 5s, start);
    auto b = scheduler->ScheduleWithFixedDelay(delay.Fn(), 7s);
    auto c = scheduler->Schedule(once.Fn(), start);
    ASSERT_TRUE(a && b && c);
    runtime::Sleep(19s);
    // The start 00:00:12 is 10 s from 00:00:02.3 in whole seconds: due at 00:00:12.3.
    EXPECT_THAT(rate.Times(), ElementsAre("00:00:12", "00:00:17"));
    EXPECT_THAT(delay.Times(), ElementsAre("00:00:02", "00:00:09", "00:00:16"));
    EXPECT_THAT(once.Times(), ElementsAre("00:00:12"));
    (*a)->Cancel();
    (*b)->Cancel();
    EXPECT_TRUE(scheduler->Shutdown().Recv());
    EXPECT_TRUE(scheduler->IsShutdown());
    EXPECT_THAT(scheduler->Schedule(once.Fn()), ErrorIs(kErrShutdown));
    EXPECT_THAT(scheduler->ScheduleWithCron(once.Fn(), "* * * * * *"), ErrorIs(kErrShutdown));
  });
}

TEST(SchedulerTest, CronRunsAtTheExpressionsMoments) {
  runtime::VirtualClock clock(kStart);
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    WallRuns runs;
    auto h = scheduler->ScheduleWithCron(runs.Fn(), "CRON_TZ=UTC */5 * * * * *");
    ASSERT_TRUE(h);
    runtime::Sleep(17s);
    EXPECT_THAT(runs.Times(), ElementsAre("00:00:05", "00:00:10", "00:00:15"));
    EXPECT_FALSE((*h)->IsCancelled());
    (*h)->Cancel();
    EXPECT_TRUE((*h)->IsCancelled());
    runtime::Sleep(1min);
    EXPECT_EQ(runs.Times().size(), 3u);
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
}

TEST(SchedulerTest, CronRequestErrors) {
  runtime::VirtualClock clock(kStart);
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    auto fn = [](const ContextPtr&) {};
    EXPECT_THAT(scheduler->ScheduleWithCron(fn, "0 0 0 31 2 *"), ErrorIs(kErrZeroTime));
    EXPECT_THAT(scheduler->ScheduleWithCron(fn, "0 0 25 * * *"),
                HasErrorText("the value in field HOUR must be between 0 and 23"));
    EXPECT_THAT(scheduler->ScheduleWithCron(nullptr, "* * * * * *"), ErrorIs(kErrNilTask));
    auto executor = NewDefaultTaskExecutor();
    auto trigger = CreateCronTrigger("* * * * * *");
    ASSERT_TRUE(trigger);
    EXPECT_THAT(CreateTriggerTask(fn, nullptr, *trigger), ErrorIs(kErrNilExecutor));
    EXPECT_THAT(CreateTriggerTask(fn, executor, nullptr), ErrorIs(kErrNilTrigger));
    EXPECT_TRUE(executor->Shutdown().Recv());
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
}

// A cron run that cancels its own schedule returns at once and no later run follows.
TEST(SchedulerTest, CronTaskThatStopsItselfFinishes) {
  runtime::VirtualClock clock(kStart);
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    auto handle = std::make_shared<ScheduledTaskPtr>();
    std::atomic<int> runs{0}, finished{0};
    auto h = scheduler->ScheduleWithCron(
        [&, handle](const ContextPtr&) {
          if (++runs == 2) (*handle)->Cancel();
          ++finished;
        },
        "* * * * * *");
    ASSERT_TRUE(h);
    *handle = *h;
    runtime::Sleep(10s);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE((*h)->IsCancelled());
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
}

// A cancelled cron schedule frees its function even when the function holds the handle,
// and a scheduler never shut down is freed with its cron schedule when the Run ends.
TEST(SchedulerTest, CronSchedulesAreFreedOnceEnded) {
  runtime::VirtualClock clock(kStart);
  std::weak_ptr<int> cancelled_fn, unstopped_fn;
  std::weak_ptr<TaskExecutor> unstopped;
  InRuntime([&] {
    auto scheduler = NewDefaultTaskScheduler();
    auto own = std::make_shared<ScheduledTaskPtr>();
    auto held = std::make_shared<int>(0);
    cancelled_fn = held;
    auto h =
        scheduler->ScheduleWithCron([own, held](const ContextPtr&) { ++*held; }, "* * * * * *");
    ASSERT_TRUE(h);
    *own = *h;
    own.reset();
    held.reset();
    runtime::Sleep(3s);
    EXPECT_FALSE(cancelled_fn.expired());
    (*h)->Cancel();
    h = ScheduledTaskPtr();
    runtime::Sleep(3s);
    EXPECT_TRUE(cancelled_fn.expired());
    EXPECT_TRUE(scheduler->Shutdown().Recv());

    auto executor = NewDefaultTaskExecutor();
    unstopped = executor;
    auto left = NewSimpleTaskScheduler(executor);
    executor.reset();
    held = std::make_shared<int>(0);
    unstopped_fn = held;
    ASSERT_TRUE(left->ScheduleWithCron([held](const ContextPtr&) { ++*held; }, "* * * * * *"));
    held.reset();
    runtime::Sleep(3s);
    std::shared_ptr<int> alive = unstopped_fn.lock();
    ASSERT_TRUE(alive);
    EXPECT_GE(*alive, 2);
  });
  EXPECT_TRUE(unstopped_fn.expired());
  EXPECT_TRUE(unstopped.expired());
}

}  // namespace
}  // namespace qx::task::chrono
