#include "framework/core/task/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/log_capture.h"

namespace qx::task {
namespace {

using namespace std::chrono_literals;

// A scheduler that records what it was asked and lets the test fire the runs.
class FakeScheduler final : public TaskScheduler {
 public:
  struct Handle final : ScheduledTask {
    bool cancelled = false;
    void Cancel() override { cancelled = true; }
    bool IsCancelled() override { return cancelled; }
  };
  struct Call {
    ScheduledFunc fn;
    runtime::Duration period{};
    std::string cron;
    ScheduleOptions options;
    std::shared_ptr<Handle> handle;
  };
  Result<ScheduledTaskPtr> ScheduleAtFixedRate(ScheduledFunc fn, runtime::Duration period,
                                               const ScheduleOptions& options) override {
    calls.push_back({std::move(fn), period, "", options, std::make_shared<Handle>()});
    return ScheduledTaskPtr(calls.back().handle);
  }
  Result<ScheduledTaskPtr> ScheduleWithCron(ScheduledFunc fn, const std::string& expr,
                                            const ScheduleOptions& options) override {
    if (expr == "bad") return NewError("bad cron");
    calls.push_back({std::move(fn), {}, expr, options, std::make_shared<Handle>()});
    return ScheduledTaskPtr(calls.back().handle);
  }
  std::vector<Call> calls;
};

// Lets the registry's tasks run until none is registered (bounded, so a fault cannot hang).
void WaitUntilEmpty(const Registry& reg) {
  for (int i = 0; i < 100000 && !reg.IDs().empty(); ++i) runtime::Yield();
}

class TaskTest : public ::testing::Test {
 protected:
  Registry::Settings Settings(bool start) {
    return {.scheduler = scheduler_, .start = start, .debug = [] { return false; }};
  }

  qx::testing::LogCapture capture_;
  std::shared_ptr<FakeScheduler> scheduler_ = std::make_shared<FakeScheduler>();
};

TEST_F(TaskTest, OneOffTaskIsHeldWhileItRunsAndRemovedAfter) {
  Registry reg(Settings(false));
  runtime::Run([&] {
    runtime::Event release, entered;
    std::string id = reg.RunWithContext(
        "job",
        [&](const ContextPtr&) -> Error {
          entered.Set();
          release.Wait();
          return {};
        },
        Background());
    // Returned before the function ran to its end: still registered.
    entered.Wait();
    std::optional<TaskInfo> info = reg.Get(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, kStarted);
    EXPECT_EQ(info->task.Group, "default");
    EXPECT_EQ(info->task.Type, kTransient);
    EXPECT_TRUE(info->task.StartTime.has_value());
    release.Set();
    WaitUntilEmpty(reg);
  });
  EXPECT_TRUE(reg.IDs().empty());
}

TEST_F(TaskTest, StopTaskCancelsTheContextAndTheTaskEnds) {
  Registry reg(Settings(false));
  runtime::Run([&] {
    runtime::Event entered, ended;
    auto [parent, cancel_parent] = WithCancel(Background());
    std::string id = reg.RegisterTransientTask(
        "g", "waits",
        [&](const ContextPtr& ctx) -> Error {
          entered.Set();
          ctx->Done();
          EXPECT_EQ(ctx->Err(), kErrCanceled);
          ended.Set();
          return {};
        },
        parent);
    entered.Wait();
    reg.StopTask(id);
    ended.Wait();
    WaitUntilEmpty(reg);
    // The parent is not touched by cancelling the child.
    EXPECT_FALSE(parent->Cancelled());
  });
  EXPECT_TRUE(reg.IDs().empty());
  EXPECT_EQ(capture_.Matching("calling cancel func").size(), 1u);
}

// A task already waiting on its context is woken by its parent's cancel, and its context then
// reports the cancel.
TEST_F(TaskTest, CancellingTheParentReachesTheTask) {
  Registry reg(Settings(false));
  Error seen;
  runtime::Run([&] {
    auto [parent, cancel] = WithCancel(nullptr);
    runtime::Event entered, ended;
    reg.RunWithContext(
        "child",
        [&](const ContextPtr& ctx) -> Error {
          EXPECT_FALSE(ctx->Cancelled());
          entered.Set();
          ctx->Done();
          seen = ctx->Err();
          ended.Set();
          return {};
        },
        parent);
    entered.Wait();
    cancel();
    ASSERT_TRUE(ended.Wait(runtime::Now() + 10s)) << "the parent's cancel never reached the task";
    WaitUntilEmpty(reg);
  });
  EXPECT_EQ(seen, kErrCanceled);
  EXPECT_TRUE(reg.IDs().empty());
}

TEST_F(TaskTest, ReturnedAndRaisedFailuresAreLoggedAndTheProcessGoesOn) {
  Registry reg(Settings(false));
  runtime::Run([&] {
    reg.RunWithContext(
        "returns", [](const ContextPtr&) { return NewError("disk full"); }, Background());
    reg.RunWithContext(
        "raises", [](const ContextPtr&) -> Error { throw Panic("boom"); }, Background());
    WaitUntilEmpty(reg);
  });
  EXPECT_TRUE(reg.IDs().empty());
  EXPECT_EQ(capture_.Matching("ERR disk full"), std::vector<std::string>{"ERR disk full"});
  EXPECT_EQ(capture_.Matching("boom"), std::vector<std::string>{"ERR boomboom"});
}

TEST_F(TaskTest, ScheduledTaskIsOnlyRecordedWhileTheSwitchIsOff) {
  Registry reg(Settings(false));
  ScheduleTask t;
  t.Interval = "10s";
  t.Task = [](const ContextPtr&) { FAIL() << "must not run"; };
  std::string id = reg.RegisterScheduleTask(t);
  EXPECT_FALSE(id.empty());
  std::optional<TaskInfo> info = reg.Get(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->task.Type, kInterval);
  EXPECT_EQ(info->state, kPending);
  EXPECT_TRUE(scheduler_->calls.empty());

  ScheduleTask none;
  EXPECT_EQ(reg.Get(reg.RegisterScheduleTask(none))->task.Type, "");
  ScheduleTask cron;
  cron.Crontab = "0 * * * * *";
  EXPECT_EQ(reg.Get(reg.RegisterScheduleTask(cron))->task.Type, kCrontab);
}

TEST_F(TaskTest, ReRegisteringAnIdStopsTheEarlierTask) {
  Registry reg(Settings(true));
  ScheduleTask t;
  t.ID = "sync";
  t.Interval = "1m";
  t.Task = [](const ContextPtr&) {};
  reg.RegisterScheduleTask(t);
  ASSERT_EQ(scheduler_->calls.size(), 1u);
  EXPECT_EQ(reg.Get("sync")->state, kStarted);
  t.Description = "second";
  reg.RegisterScheduleTask(t);
  ASSERT_EQ(scheduler_->calls.size(), 2u);
  EXPECT_TRUE(scheduler_->calls[0].handle->cancelled);
  EXPECT_FALSE(scheduler_->calls[1].handle->cancelled);
  EXPECT_EQ(reg.Get("sync")->task.Description, "second");
  EXPECT_EQ(reg.IDs().size(), 1u);

  reg.StopTask("sync");
  EXPECT_EQ(reg.Get("sync")->state, kCanceled);
  EXPECT_TRUE(scheduler_->calls[1].handle->cancelled);
  reg.StopTask("absent");
  EXPECT_EQ(capture_.Matching("stopping task:absent, found:false").size(), 1u);
}

TEST_F(TaskTest, SchedulingPeriodsDelaysAndTypes) {
  runtime::VirtualClock clock;  // wall time 2026-01-01T00:00:00Z
  clock.Advance(1500ms);
  Registry reg(Settings(true));
  struct Case {
    std::string interval, delay;
    runtime::Duration period;
    std::optional<runtime::WallTime> start;
  };
  const runtime::WallTime wall = runtime::WallNow();
  const Case cases[] = {
      {"abc", "", 10s, std::nullopt},
      {"", "", 10s, std::nullopt},  // Type given below, no interval
      {"2m", "30s", 2min, std::chrono::floor<std::chrono::seconds>(wall + 30s)},
      {"1s", "nonsense", 1s, std::nullopt},
  };
  for (const Case& c : cases) {
    ScheduleTask t;
    t.Type = kInterval;
    t.Interval = c.interval;
    t.InitialDelay = c.delay;
    t.Task = [](const ContextPtr&) {};
    reg.RegisterScheduleTask(t);
    ASSERT_FALSE(scheduler_->calls.empty());
    EXPECT_EQ(scheduler_->calls.back().period, c.period) << c.interval;
    EXPECT_EQ(scheduler_->calls.back().options.start_time, c.start) << c.delay;
  }

  ScheduleTask cron;
  cron.Crontab = "*/5 * * * * *";
  reg.RegisterScheduleTask(cron);
  EXPECT_EQ(scheduler_->calls.back().cron, "*/5 * * * * *");

  ScheduleTask bad;
  bad.Crontab = "bad";
  bad.Description = "broken";
  std::string id = reg.RegisterScheduleTask(bad);
  EXPECT_EQ(reg.Get(id)->state, kStarted);
  EXPECT_EQ(capture_.Matching("failed to scheduled crontab task:crontab,,broken").size(), 1u);

  ScheduleTask unknown;
  reg.RegisterScheduleTask(unknown);
  EXPECT_EQ(capture_.Matching("unknown task type:").size(), 1u);
}

TEST_F(TaskTest, SingletonGuardSkipsOverlappingRunsAndRecoversFromARaise) {
  Registry reg(Settings(true));
  int runs = 0;
  bool raise = false;
  FakeScheduler::Call* call = nullptr;
  ScheduleTask t;
  t.ID = "watchdog";
  t.Description = "memory";
  t.Interval = "10s";
  t.Singleton = true;
  t.Task = [&](const ContextPtr& ctx) {
    ++runs;
    if (raise) throw Panic("oom");
    // A run that overlaps itself: the scheduler fires again while this one is going.
    if (runs == 1) call->fn(ctx);
  };
  reg.RegisterScheduleTask(t);
  ASSERT_EQ(scheduler_->calls.size(), 1u);
  call = &scheduler_->calls[0];
  call->fn(Background());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(reg.Get("watchdog")->state, kFinished);
  EXPECT_EQ(capture_
                .Matching("task [watchdog][memory] should be running in single instance, "
                          "skipping")
                .size(),
            1u);

  raise = true;
  call->fn(Background());  // caught and logged
  raise = false;
  call->fn(Background());  // the guard was released by the raising run
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(capture_.Matching("oom"), std::vector<std::string>{"ERR oom"});
}

}  // namespace
}  // namespace qx::task
