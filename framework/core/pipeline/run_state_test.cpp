#include "framework/core/pipeline/run_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::pipeline {
namespace {

using ::qx::testing::IsOk;
using std::chrono::microseconds;
using std::chrono::seconds;

TEST(RunStateTest, Transitions) {
  struct Case {
    const char* name;
    std::function<void(RunState&)> before;
    std::function<void(RunState&)> op;
    std::string_view want;
  };
  const Case cases[] = {
      {"stopping after finished stays", [](RunState& r) { r.Finished(); },
       [](RunState& r) { r.Stopping(); }, kFinished},
      {"stopping while starting", [](RunState& r) { r.Starting(); },
       [](RunState& r) { r.Stopping(); }, kStopping},
      {"stopping while started", [](RunState& r) { r.Started(); },
       [](RunState& r) { r.Stopping(); }, kStopping},
      {"stopping from empty does nothing", [](RunState&) {}, [](RunState& r) { r.Stopping(); }, ""},
      {"started again after finished", [](RunState& r) { r.Finished(); },
       [](RunState& r) { r.Started(); }, kStarted},
      {"released keeps its state", [](RunState& r) { r.Started(), r.SetReleased(); },
       [](RunState& r) { r.Stopped(); }, kStarted},
  };
  for (const Case& c : cases) {
    RunState run("id");
    c.before(run);
    c.op(run);
    EXPECT_EQ(run.GetRunningState(), c.want) << c.name;
  }
}

TEST(RunStateTest, StepsObserverAndShouldContinue) {
  runtime::VirtualClock clock;
  std::vector<StateChange> seen;
  RunState* self = nullptr;
  RunState run("ctx", [&](const StateChange& c) {
    // Called outside the state lock: reading the state from here must not deadlock.
    EXPECT_EQ(self->GetRunningState(), c.State);
    seen.push_back(c);
  });
  self = &run;
  EXPECT_EQ(run.GetCreateTime(), runtime::kVirtualWallStart);
  EXPECT_EQ(run.GetRunningState(), "");
  EXPECT_TRUE(run.ShouldContinue());
  run.Started();
  run.Started();  // the same state: no step, no log
  EXPECT_EQ(run.Steps(), 1);
  run.RecordError(NewError("step broke"));
  run.Failed(NewError("boom"));
  EXPECT_TRUE(run.IsFailed());
  EXPECT_TRUE(run.ShouldContinue());
  EXPECT_TRUE(run.GetEndTime().has_value());
  run.Finished();
  EXPECT_FALSE(run.ShouldContinue());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].State, kFailed);
  EXPECT_EQ(seen[1].Steps, 2);
  EXPECT_EQ(seen[1].ExitError.Message(), "boom");
  ASSERT_EQ(seen[1].Errors.size(), 1u);
  EXPECT_TRUE(IsEnded(seen[2].State));
  EXPECT_FALSE(IsEnded(kStopping));

  run.AddFlowProcess("x");
  run.AddStepStat("s", seconds(1), {});
  clock.Advance(seconds(3));
  run.ResetRun();
  EXPECT_EQ(run.GetStartTime(), runtime::kVirtualWallStart + seconds(3));
  EXPECT_FALSE(run.GetEndTime().has_value());
  EXPECT_FALSE(run.HasError());
  EXPECT_THAT(run.ExitError(), IsOk());
  EXPECT_TRUE(run.GetFlowProcess().empty());
  EXPECT_TRUE(run.GetStepStats().empty());
  EXPECT_EQ(run.GetRunningState(), kFinished);  // kept
  EXPECT_EQ(run.Steps(), 3);
}

TEST(RunStateTest, HistoryAndStepStats) {
  RunState run("id");
  run.AddFlowProcess("");
  for (int i = 1; i <= 40; i++) run.AddFlowProcess("p" + std::to_string(i));
  const std::vector<std::string>& h = run.GetFlowProcess();
  ASSERT_EQ(h.size(), kMaxHistory);
  EXPECT_EQ(h.front(), "p9");
  EXPECT_EQ(h.back(), "p40");

  run.AddStepStat("", microseconds(5), {});
  run.AddStepStat("fetch", microseconds(1500), {});
  run.AddStepStat("parse", std::chrono::nanoseconds(2999), NewError("bad body"));
  ASSERT_EQ(run.GetStepStats().size(), 2u);
  EXPECT_EQ(run.GetStepStats()[0].TookUs, 1500);
  EXPECT_EQ(run.GetStepStats()[0].Error, "");
  EXPECT_EQ(run.GetStepStats()[1].TookUs, 2);
  EXPECT_EQ(run.GetStepStats()[1].Error, "bad body");
}

TEST(RunStateTest, FlagsAndRestart) {
  RunState run("id");
  run.Exit();
  run.Drain();
  run.SetLoopReleased(true);
  EXPECT_TRUE(run.IsExit() && run.IsDraining() && run.IsLoopReleased());
  run.Restart();
  EXPECT_FALSE(run.IsExit());
  EXPECT_FALSE(run.IsDraining());
  EXPECT_TRUE(run.IsLoopReleased());
}

TEST(RunStateTest, PauseParksUntilResume) {
  runtime::VirtualClock clock;
  qx::testing::InRuntime([] {
    RunState run("id");
    run.Resume();  // nothing to resume
    EXPECT_FALSE(run.IsPause());
    std::atomic<int> returned{0};
    runtime::WaitGroup paused;
    paused.Add(1);
    runtime::Spawn([&] {
      run.Pause();
      returned++;
      paused.Done();
    });
    while (!run.IsPause()) runtime::Yield();
    run.Pause();  // already paused: returns at once
    runtime::Sleep(seconds(1));
    EXPECT_EQ(returned.load(), 0);
    run.Resume();
    paused.Wait();
    EXPECT_EQ(returned.load(), 1);
    EXPECT_FALSE(run.IsPause());
  });
}

// A Resume racing the pausing task on another processor thread is never lost: every pause
// of many rounds ends before its deadline.
TEST(RunStateTest, ConcurrentResumeIsNeverLost) {
  runtime::VirtualClock clock;
  qx::testing::InRuntime(
      [] {
        constexpr int kRounds = 2000;
        for (int i = 0; i < kRounds; i++) {
          // Shared with the pausing task, which a lost wake-up leaves parked until the runtime
          // unwinds it after this test's body.
          auto run = std::make_shared<RunState>("id");
          auto done = std::make_shared<runtime::Event>();
          runtime::Spawn([run, done] {
            run->Pause();
            done->Set();
          });
          // Tasks on other processor threads race this Resume against their way to park.
          while (!run->IsPause()) runtime::Yield();
          run->Resume();
          // With a lost wake-up every task parks, time jumps and the wait gives up.
          ASSERT_TRUE(done->Wait(runtime::Now() + seconds(1))) << "round " << i;
        }
      },
      4);
}

}  // namespace
}  // namespace qx::pipeline
