#include "framework/core/global/background.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/core/global/callbacks.h"
#include "framework/core/global/registry.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::global {
namespace {

using namespace std::chrono_literals;
using ::qx::testing::IsOk;
using std::chrono::seconds;

class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = env::NewEnv("test", "", "", "", "", "", "", "", "");
    RegisterEnv(env_);
  }
  env::EnvPtr env_;
};

// Passes on the virtual clock: the runner sleeps kPassPause between quick passes.
TEST_F(BackgroundTest, JobsRunAtTheFirstPassAfterTheyAreDue) {
  struct Case {
    std::string tag;
    runtime::Duration interval, initial_delay;
    std::vector<int64_t> want;
  } cases[] = {
      // Passes come every 10 s: the first at 0 s.
      {"interval 30s", 30s, 0s, {30, 60, 90}},
      {"interval 25s", 25s, 0s, {30, 60, 90}},
      {"initial delay 5s", 30s, 5s, {10, 40, 70, 100}},
      {"interval 0: deadline already passed", 0s, 0s, {}},
  };
  runtime::VirtualClock clock;
  std::map<std::string, std::vector<int64_t>> ran;
  testing::InRuntime([&] {
    const runtime::Time start = runtime::Now();
    BackgroundJobs jobs(start);
    for (const Case& c : cases) {
      jobs.Register({c.tag,
                     [&, tag = c.tag] {
                       ran[tag].push_back(
                           std::chrono::duration_cast<seconds>(runtime::Now() - start).count());
                     },
                     c.interval, c.initial_delay});
    }
    jobs.Run([&] { return runtime::Now() - start > 105s; });
  });
  for (const Case& c : cases) EXPECT_EQ(ran[c.tag], c.want) << c.tag;
}

TEST_F(BackgroundTest, ASecondJobUnderATagReplacesTheFirst) {
  runtime::VirtualClock clock;
  int first = 0, second = 0;
  testing::InRuntime([&] {
    const runtime::Time start = runtime::Now();
    BackgroundJobs jobs(start);
    jobs.Register({"job", [&] { ++first; }, 10s});
    jobs.Register({"job", [&] { ++second; }, 10s});
    jobs.Run([&] { return runtime::Now() - start > 35s; });
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 3);  // at 10, 20 and 30 s
}

TEST_F(BackgroundTest, AThrowingJobIsLoggedAndTheRunnerGoesOn) {
  runtime::VirtualClock clock;
  int broken = 0, healthy = 0;
  testing::InRuntime([&] {
    const runtime::Time start = runtime::Now();
    BackgroundJobs jobs(start);
    jobs.Register({"a broken",
                   [&] {
                     ++broken;
                     throw Panic("job broke");
                   },
                   10s});
    jobs.Register({"b healthy", [&] { ++healthy; }, 10s});
    jobs.Run([&] { return runtime::Now() - start > 35s; });
  });
  EXPECT_EQ(broken, 3);
  EXPECT_EQ(healthy, 3);
}

TEST_F(BackgroundTest, WithTheDebugSwitchAJobsErrorLeavesTheRunner) {
  env_->IsDebug = true;
  runtime::VirtualClock clock;
  int runs = 0;
  EXPECT_THROW(testing::InRuntime([&] {
                 BackgroundJobs jobs(runtime::Now());
                 jobs.Register({"broken",
                                [&] {
                                  ++runs;
                                  throw Panic("job broke");
                                },
                                10s});
                 jobs.Run([] { return false; });
               }),
               Panic);
  EXPECT_EQ(runs, 1);
}

TEST_F(BackgroundTest, FuncWithTimeoutChecksTheDeadlineFirst) {
  int runs = 0;
  EXPECT_EQ(FuncWithTimeout(runtime::Now() - 1s, [&] { ++runs; }), kErrDeadlineExceeded);
  EXPECT_EQ(runs, 0);
  EXPECT_THAT(FuncWithTimeout(runtime::Now() + 1h, [&] { ++runs; }), IsOk());
  EXPECT_EQ(runs, 1);
}

TEST_F(BackgroundTest, TheProcessRunnerEndsOnceTheEnvIsStopping) {
  EXPECT_FALSE(ShuttingDown());
  env_->UpdateState(env::kStopping);
  EXPECT_TRUE(ShuttingDown());
  runtime::VirtualClock clock;
  bool ran = false;
  RegisterBackgroundCallback({"never", [&] { ran = true; }, 1s, 1ns});
  testing::InRuntime([] { RunBackgroundCallbacks(); });  // returns without a pass
  EXPECT_FALSE(ran);
}

TEST(CallbacksTest, KeptInOrderAndSafeToAddWhileWalking) {
  std::vector<int> order;
  RegisterShutdownCallback([&] {
    order.push_back(1);
    RegisterShutdownCallback([&] { order.push_back(3); });
  });
  RegisterShutdownCallback([&] { order.push_back(2); });
  for (const auto& fn : GetShutdownCallback()) fn();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  order.clear();
  for (const auto& fn : GetShutdownCallback()) fn();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));  // the 3 added by this walk comes next time
  EXPECT_TRUE(GetFuncBeforeSetup().empty());
  EXPECT_TRUE(GetFuncAfterSetup().empty());
}

}  // namespace
}  // namespace qx::global
