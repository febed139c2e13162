#include "framework/core/rate/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/runtime/virtual_clock.h"

namespace qx::rate {
namespace {

using std::chrono::milliseconds;
constexpr int64_t kMs = 1'000'000;

TEST(LimiterTest, StartsFullThenRefillsAtItsRate) {
  runtime::VirtualClock clock;
  Limiter l(milliseconds(100), 3);  // 10 per second, burst 3
  EXPECT_TRUE(l.Allow());
  EXPECT_TRUE(l.Allow());
  EXPECT_TRUE(l.Allow());
  EXPECT_FALSE(l.Allow());
  clock.Advance(milliseconds(99));
  EXPECT_FALSE(l.Allow());
  clock.Advance(milliseconds(1));  // one interval: one token back
  EXPECT_TRUE(l.Allow());
  EXPECT_FALSE(l.Allow());
  // A long pause refills at most a full bucket.
  clock.Advance(milliseconds(10'000));
  int allowed = 0;
  while (l.Allow()) ++allowed;
  EXPECT_EQ(allowed, 3);
  EXPECT_DOUBLE_EQ(l.Limit(), 10.0);
  EXPECT_EQ(l.Burst(), 3);
}

TEST(LimiterTest, SteadyRateOverASecond) {
  Limiter l(milliseconds(10), 1);  // 100 per second, burst 1
  int64_t t = 1'000 * kMs;
  int allowed = 0;
  for (int64_t step = 0; step <= 1000; ++step) {  // poll every millisecond for one second
    if (l.AllowAt(t + step * kMs)) ++allowed;
  }
  EXPECT_EQ(allowed, 101);  // one at t, then one per 10 ms
}

TEST(LimiterTest, AllowNIsAllOrNothing) {
  Limiter l(milliseconds(100), 4);
  EXPECT_FALSE(l.AllowNAt(0, 5));
  EXPECT_TRUE(l.AllowNAt(0, 3));
  EXPECT_FALSE(l.AllowNAt(0, 2));
  EXPECT_TRUE(l.AllowNAt(0, 1));
  EXPECT_FALSE(l.AllowNAt(0, 1));
  EXPECT_TRUE(l.AllowNAt(200 * kMs, 2));
}

TEST(LimiterTest, UnlimitedAllowsEverything) {
  Limiter l(std::chrono::nanoseconds(0), 0);
  EXPECT_TRUE(l.Unlimited());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(l.AllowAt(0));
  EXPECT_EQ(l.Limit(), std::numeric_limits<double>::infinity());
}

TEST(LimiterTest, ConcurrentCallersTakeExactlyTheBurst) {
  Limiter l(std::chrono::hours(1), 1000);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 500; ++j) {
        if (l.AllowAt(42)) allowed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 1000);
}

}  // namespace
}  // namespace qx::rate
