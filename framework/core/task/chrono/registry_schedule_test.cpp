// The task registry's scheduled path with its start switch on, over the real scheduler.
#include <cctz/time_zone.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/task/chrono/scheduler.h"
#include "framework/core/task/task.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/log_capture.h"

namespace qx::task::chrono {
namespace {

using namespace std::chrono_literals;
using qx::testing::InRuntime;
using ::testing::ElementsAre;

// The UTC wall times ("mm:ss") at which each run started; each run takes `takes`.
class ScheduledRuns {
 public:
  explicit ScheduledRuns(runtime::Duration takes = {}) : takes_(takes) {}
  ScheduledFunc Fn() {
    return [this](const ContextPtr&) {
      {
        std::lock_guard lock(mu_);
        times_.push_back(cctz::format("%M:%S", runtime::WallNow(), cctz::utc_time_zone()));
      }
      runtime::Sleep(takes_);
    };
  }
  std::vector<std::string> Times() {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  const runtime::Duration takes_;
  std::mutex mu_;
  std::vector<std::string> times_;
};

Registry::Settings Switched(std::shared_ptr<TaskScheduler> scheduler) {
  return {.scheduler = std::move(scheduler), .start = true, .debug = [] { return false; }};
}

TEST(RegistryScheduleTest, IntervalTasksRunAtAFixedRate) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    Registry reg(Switched(scheduler));
    ScheduledRuns plain, unreadable, delayed;
    ScheduleTask a;
    a.Interval = "5s";
    a.Task = plain.Fn();
    ScheduleTask b;
    b.Interval = "abc";  // unreadable: every 10 s
    b.Task = unreadable.Fn();
    ScheduleTask c;
    c.Interval = "10s";
    c.InitialDelay = "30s";
    c.Task = delayed.Fn();
    const std::string id = reg.RegisterScheduleTask(std::move(a));
    reg.RegisterScheduleTask(std::move(b));
    reg.RegisterScheduleTask(std::move(c));
    runtime::Sleep(42s);
    EXPECT_THAT(plain.Times(), ElementsAre("00:00", "00:05", "00:10", "00:15", "00:20", "00:25",
                                           "00:30", "00:35", "00:40"));
    EXPECT_THAT(unreadable.Times(), ElementsAre("00:00", "00:10", "00:20", "00:30", "00:40"));
    EXPECT_THAT(delayed.Times(), ElementsAre("00:30", "00:40"));
    EXPECT_EQ(reg.Get(id)->state, kFinished);
    reg.StopTask(id);
    EXPECT_EQ(reg.Get(id)->state, kCanceled);
    runtime::Sleep(1min);
    EXPECT_EQ(plain.Times().size(), 9u);
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
}

// Durations near the longest a text can say: the first run is that far off, not at once.
TEST(RegistryScheduleTest, FarInitialDelaysAndIntervalsNeverWrap) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    Registry reg(Switched(scheduler));
    ScheduledRuns far_start, far_period;
    ScheduleTask a;
    a.Interval = "10s";
    a.InitialDelay = "2562047h";
    a.Task = far_start.Fn();
    ScheduleTask b;
    b.Interval = "2562047h";
    b.Task = far_period.Fn();
    reg.RegisterScheduleTask(std::move(a));
    reg.RegisterScheduleTask(std::move(b));
    runtime::Sleep(1h);
    EXPECT_THAT(far_start.Times(), ElementsAre());
    EXPECT_THAT(far_period.Times(), ElementsAre("00:00"));
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
}

TEST(RegistryScheduleTest, CrontabTasksFollowTheirExpression) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    Registry reg(Switched(scheduler));
    ScheduledRuns runs;
    ScheduleTask t;
    t.Crontab = "CRON_TZ=UTC */20 * * * * *";
    t.Task = runs.Fn();
    const std::string id = reg.RegisterScheduleTask(std::move(t));
    EXPECT_EQ(reg.Get(id)->task.Type, kCrontab);
    runtime::Sleep(65s);
    EXPECT_THAT(runs.Times(), ElementsAre("00:20", "00:40", "01:00"));
    reg.StopTask(id);
    runtime::Sleep(1min);
    EXPECT_EQ(runs.Times().size(), 3u);
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
}

TEST(RegistryScheduleTest, SingletonSkipsRunsWhileOneIsUnderWay) {
  runtime::VirtualClock clock;
  qx::testing::LogCapture logs;
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    Registry reg(Switched(scheduler));
    ScheduledRuns runs(25s);
    ScheduleTask t;
    t.ID = "watchdog";
    t.Description = "slow";
    t.Interval = "10s";
    t.Singleton = true;
    t.Task = runs.Fn();
    reg.RegisterScheduleTask(std::move(t));
    runtime::Sleep(35s);
    EXPECT_THAT(runs.Times(), ElementsAre("00:00", "00:30"));
    reg.StopTask("watchdog");
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
  EXPECT_EQ(
      logs.Matching("task [watchdog][slow] should be running in single instance, skipping").size(),
      2u);
}

// A crontab task that stops itself from inside its run ends that run and runs no more.
TEST(RegistryScheduleTest, CrontabTaskThatStopsItself) {
  runtime::VirtualClock clock;
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    Registry reg(Switched(scheduler));
    std::atomic<int> runs{0}, finished{0};
    ScheduleTask t;
    t.ID = "once";
    t.Crontab = "* * * * * *";
    t.Task = [&](const ContextPtr&) {
      ++runs;
      reg.StopTask("once");
      ++finished;
    };
    reg.RegisterScheduleTask(std::move(t));
    runtime::Sleep(10s);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(reg.Get("once")->state, kFinished);  // the run completed after the stop
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
}

// The process's registry gets its scheduler at start-up, after it was made: tasks registered
// from then on are handed to it.
TEST(RegistryScheduleTest, SchedulerSetAfterTheRegistryWasMade) {
  runtime::VirtualClock clock;
  qx::testing::LogCapture logs;
  InRuntime([] {
    Registry reg({.start = true, .debug = [] { return false; }});
    EXPECT_EQ(reg.Scheduler(), nullptr);
    ScheduledRuns early, later;
    ScheduleTask a;
    a.Description = "early";
    a.Interval = "10s";
    a.Task = early.Fn();
    reg.RegisterScheduleTask(std::move(a));
    auto scheduler = NewDefaultTaskScheduler();
    reg.SetScheduler(scheduler);
    EXPECT_EQ(reg.Scheduler(), scheduler);
    ScheduleTask b;
    b.Interval = "10s";
    b.Task = later.Fn();
    reg.RegisterScheduleTask(std::move(b));
    runtime::Sleep(25s);
    EXPECT_TRUE(early.Times().empty());
    EXPECT_THAT(later.Times(), ElementsAre("00:00", "00:10", "00:20"));
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
  EXPECT_EQ(logs.Matching("ERR failed to scheduled interval task:interval,10s,early").size(), 1u);
}

TEST(RegistryScheduleTest, RefusedCrontabIsLogged) {
  runtime::VirtualClock clock;
  qx::testing::LogCapture logs;
  InRuntime([] {
    auto scheduler = NewDefaultTaskScheduler();
    Registry reg(Switched(scheduler));
    ScheduleTask t;
    t.Description = "never";
    t.Crontab = "0 0 0 31 2 *";
    t.Task = [](const ContextPtr&) {};
    const std::string id = reg.RegisterScheduleTask(std::move(t));
    EXPECT_EQ(reg.Get(id)->state, kStarted);
    EXPECT_TRUE(scheduler->Shutdown().Recv());
  });
  EXPECT_EQ(logs.Matching("ERR failed to scheduled crontab task:crontab,,never").size(), 1u);
}

}  // namespace
}  // namespace qx::task::chrono
