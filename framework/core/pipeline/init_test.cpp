// The package's start-up, in a test binary of its own: the process-wide pool it makes is the
// one of this process, so no other test may have made it first.
#include "framework/core/pipeline/init.h"

#include <gtest/gtest.h>

#include "framework/core/pipeline/pool.h"
#include "framework/core/pipeline/pool_registry.h"
#include "framework/core/pipeline/record_codec.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::pipeline {
namespace {

using ::qx::testing::IsOk;
using std::chrono::milliseconds;

// One pool for the process, made at start-up with the largest capacity and default options;
// its purge task wakes once a second (an idle worker goes within two), and the Run still ends
// while it is alive.
TEST(PipelineInit, MakesTheProcessPoolWhosePurgeWakesEverySecond) {
  runtime::VirtualClock clock;
  EXPECT_EQ(DefaultPool(), nullptr);
  qx::testing::InRuntime([] {
    InitPackage();
    std::shared_ptr<Pool> pool = DefaultPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->Cap(), 2147483647);
    EXPECT_EQ(pool->Running(), 0);
    InitPackage();
    EXPECT_EQ(DefaultPool(), pool);
    EXPECT_NE(FindRecordCodec("otel"), nullptr);

    ASSERT_THAT(pool->SubmitSimpleTask([] {}), IsOk());
    runtime::Sleep(milliseconds(500));
    EXPECT_EQ(pool->Running(), 1);  // idle, not yet expired
    runtime::Sleep(milliseconds(1700));
    EXPECT_EQ(pool->Running(), 0);  // stopped by a purge tick
    EXPECT_FALSE(pool->IsClosed());
  });
  EXPECT_NE(DefaultPool(), nullptr);
}

}  // namespace
}  // namespace qx::pipeline
