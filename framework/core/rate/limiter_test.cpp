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

// A reservation is due exactly when polling Allow would first have succeeded, token by token,
// and the reservations after it an interval apart.
TEST(LimiterTest, ReservationsAreDueWhenAllowWouldSucceed) {
  Limiter reserved(milliseconds(10), 3);
  Limiter polled(milliseconds(10), 3);
  const int64_t t0 = 1'000 * kMs;
  int64_t poll = t0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    while (!polled.AllowAt(poll)) poll += 1000;  // the first microsecond it succeeds
    EXPECT_EQ(reserved.ReserveAt(t0), poll);
  }
  // 3 at once from the full bucket, then one every 10 ms.
  EXPECT_EQ(poll, t0 + 50 * kMs);
  // A later reservation is never due before its own time of asking.
  EXPECT_EQ(reserved.ReserveAt(t0 + 200 * kMs), t0 + 200 * kMs);
}

TEST(LimiterTest, ACancelledReservationGivesItsTokenBackUnlessDue) {
  Limiter l(milliseconds(10), 1);
  ASSERT_EQ(l.ReserveAt(0), 0);
  const int64_t due = l.ReserveAt(0);
  ASSERT_EQ(due, 10 * kMs);
  l.CancelAt(due, 5 * kMs);                   // not due yet: given back
  EXPECT_EQ(l.ReserveAt(5 * kMs), 10 * kMs);  // the next one takes its place
  l.CancelAt(10 * kMs, 10 * kMs);             // due already: spent
  EXPECT_EQ(l.ReserveAt(10 * kMs), 20 * kMs);
  // Nothing to wait for when unlimited; never anything with a burst below 1.
  Limiter unlimited(std::chrono::nanoseconds(0), 0);
  EXPECT_EQ(unlimited.ReserveAt(7), 7);
  Limiter empty(milliseconds(10), 0);
  EXPECT_EQ(empty.ReserveAt(7), Limiter::kNever);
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
