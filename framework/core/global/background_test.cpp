#include "framework/core/global/background.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/core/global/callbacks.h"
#include "framework/core/global/registry.h"
#include "platform/runtime/runtime.h"

namespace qx::global {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = env::NewEnv("test", "", "", "", "", "", "", "", "");
    RegisterEnv(env_);
  }
  env::EnvPtr env_;
};

// Passes driven by hand over short real intervals.
TEST_F(BackgroundTest, AJobRunsOnceDueAfterTheStartThenAfterEachRun) {
  BackgroundJobs jobs(runtime::Now());
  int every = 0, early = 0;
  jobs.Register({"every 40ms", [&] { ++every; }, 40ms});
  jobs.Register({"early", [&] { ++early; }, 1h, 1ms});
  jobs.Pass();
  EXPECT_EQ(every, 0);  // the interval counts from the start too
  std::this_thread::sleep_for(45ms);
  jobs.Pass();
  jobs.Pass();
  EXPECT_EQ(every, 1);
  EXPECT_EQ(early, 1);  // its initial delay, then its hour-long interval
  std::this_thread::sleep_for(45ms);
  jobs.Pass();
  EXPECT_EQ(every, 2);
  EXPECT_EQ(early, 1);
}

TEST_F(BackgroundTest, ASecondJobUnderATagReplacesTheFirst) {
  BackgroundJobs jobs(runtime::Now() - 1h);
  int first = 0, second = 0;
  jobs.Register({"job", [&] { ++first; }, 10s});
  jobs.Register({"job", [&] { ++second; }, 10s});
  jobs.Pass();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(BackgroundTest, AThrowingJobIsLoggedAndThePassGoesOn) {
  BackgroundJobs jobs(runtime::Now() - 1h);
  int broken = 0, healthy = 0, never = 0;
  jobs.Register({"a broken",
                 [&] {
                   ++broken;
                   throw Panic("job broke");
                 },
                 10s});
  jobs.Register({"b healthy", [&] { ++healthy; }, 10s});
  // An interval of 0 gives a deadline that has passed: the job never runs.
  jobs.Register({"c zero interval", [&] { ++never; }, 0s});
  jobs.Pass();
  EXPECT_EQ(broken, 1);
  EXPECT_EQ(healthy, 1);
  EXPECT_EQ(never, 0);

  env_->IsDebug = true;  // now the error leaves the pass
  BackgroundJobs debug(runtime::Now() - 1h);
  debug.Register({"broken", [] { throw Panic("job broke"); }, 10s});
  EXPECT_THROW(debug.Pass(), Panic);
}

TEST_F(BackgroundTest, FuncWithTimeoutChecksTheDeadlineFirst) {
  int runs = 0;
  EXPECT_EQ(FuncWithTimeout(runtime::Now() - 1s, [&] { ++runs; }), kErrDeadlineExceeded);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(FuncWithTimeout(runtime::Now() + 1h, [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST_F(BackgroundTest, TheProcessRunnerEndsOnceTheEnvIsStopping) {
  EXPECT_FALSE(ShuttingDown());
  env_->UpdateState(env::kStopping);
  EXPECT_TRUE(ShuttingDown());
  bool ran = false;
  RegisterBackgroundCallback({"never", [&] { ran = true; }, 1s, 1ns});
  RunBackgroundCallbacks();  // returns without a pass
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
