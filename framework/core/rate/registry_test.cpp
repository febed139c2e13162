#include "framework/core/rate/registry.h"

#include <gtest/gtest.h>

namespace qx::rate {
namespace {

using std::chrono::seconds;

TEST(RegistryTest, SamePairGivesSameLimiterWithTheFirstRate) {
  Limiter& a = GetRateLimiter("test-same", "k", 10, 1, seconds(1));
  Limiter& b = GetRateLimiter("test-same", "k", 500, 50, seconds(2));
  EXPECT_EQ(&a, &b);
  EXPECT_DOUBLE_EQ(b.Limit(), 10.0);
  EXPECT_EQ(b.Burst(), 10);
  EXPECT_NE(&a, &GetRateLimiter("test-same", "other", 10, 1, seconds(1)));
  EXPECT_NE(&a, &GetRateLimiter("test-other", "k", 10, 1, seconds(1)));
}

TEST(RegistryTest, BurstIsTheLargerOfBurstAndRate) {
  struct Case {
    int max_requests, burst, want_burst;
  } cases[] = {{10, 1, 10}, {1, 5, 5}, {3, 3, 3}, {1, 1, 1}};
  int i = 0;
  for (const Case& c : cases) {
    Limiter& l =
        GetRateLimiter("test-burst", std::to_string(i++), c.max_requests, c.burst, seconds(1));
    EXPECT_EQ(l.Burst(), c.want_burst);
    // A full bucket gives exactly the burst at one instant.
    int allowed = 0;
    while (l.AllowAt(0) && allowed < 1000) ++allowed;
    EXPECT_EQ(allowed, c.want_burst);
  }
}

TEST(RegistryTest, RateIsIntervalDividedByMaxRequests) {
  Limiter& l = GetRateLimiter("test-rate", "r", 3, 1, seconds(1));
  EXPECT_EQ(l.EventInterval(), std::chrono::nanoseconds(333'333'333));
  const int64_t t0 = 7'000'000'000;
  while (l.AllowAt(t0)) {
  }
  EXPECT_FALSE(l.AllowAt(t0 + 333'333'332));
  EXPECT_TRUE(l.AllowAt(t0 + 333'333'333));
}

TEST(RegistryTest, NonPositiveMaxRequestsIsUnlimited) {
  for (int n : {0, -1}) {
    Limiter& l = GetRateLimiter("test-unlimited", std::to_string(n), n, 1, seconds(1));
    EXPECT_TRUE(l.Unlimited());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(l.AllowAt(0));
  }
}

}  // namespace
}  // namespace qx::rate
