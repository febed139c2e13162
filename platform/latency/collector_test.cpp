#include "platform/latency/collector.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qx::latency {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(LatencySummaryTest, FiguresOfOneToHundred) {
  const std::vector<int64_t> s = Range(1, 100);
  const Summary got = Summarize(s, 400, seconds(2));
  EXPECT_EQ(got.samples, 100u);
  EXPECT_EQ(got.events, 400u);
  EXPECT_EQ(got.cumulative, nanoseconds(5050));
  EXPECT_EQ(got.avg, nanoseconds(50));
  EXPECT_EQ(got.hmean, nanoseconds(19));  // 100 / H(100) = 19.27...
  EXPECT_EQ(got.p50, nanoseconds(51));
  EXPECT_EQ(got.p75, nanoseconds(75));
  EXPECT_EQ(got.p95, nanoseconds(95));
  EXPECT_EQ(got.p99, nanoseconds(99));
  EXPECT_EQ(got.p999, nanoseconds(100));
  EXPECT_EQ(got.long5, nanoseconds(98));  // mean of 96..100
  EXPECT_EQ(got.short5, nanoseconds(3));  // mean of 1..5
  EXPECT_EQ(got.min, nanoseconds(1));
  EXPECT_EQ(got.max, nanoseconds(100));
  EXPECT_EQ(got.range, nanoseconds(99));
  EXPECT_EQ(got.stddev, nanoseconds(28));  // sqrt(833.5)
  EXPECT_DOUBLE_EQ(got.rate, 200.0);
}

TEST(LatencySummaryTest, SmallAndDegenerateSampleSets) {
  const Summary none = Summarize({}, 0, seconds(1));
  EXPECT_EQ(none.samples, 0u);
  EXPECT_EQ(none.max, nanoseconds(0));
  EXPECT_EQ(none.hmean, nanoseconds(0));
  EXPECT_TRUE(Histogram({}, 10).empty());

  const std::vector<int64_t> one = {7000};
  const Summary single = Summarize(one, 1, seconds(0));
  for (nanoseconds d : {single.avg, single.hmean, single.p50, single.p75, single.p95, single.p99,
                        single.p999, single.long5, single.short5, single.min, single.max}) {
    EXPECT_EQ(d, nanoseconds(7000));
  }
  EXPECT_EQ(single.range, nanoseconds(0));
  EXPECT_EQ(single.stddev, nanoseconds(0));
  EXPECT_EQ(single.rate, 0.0);  // no wall time: no rate rather than infinity

  const std::vector<int64_t> zeros = {0, 0, 10};
  EXPECT_EQ(Summarize(zeros, 3, seconds(1)).hmean, nanoseconds(0));
}

TEST(LatencyHistogramTest, TenBinsTheLastReachingTheMaximum) {
  const std::vector<int64_t> s = Range(1, 100);
  const std::vector<Bin> bins = Histogram(s, 10);
  ASSERT_EQ(bins.size(), 10u);
  const uint64_t counts[] = {10, 9, 9, 9, 9, 9, 9, 9, 9, 18};
  for (size_t i = 0; i < bins.size(); ++i) EXPECT_EQ(bins[i].count, counts[i]) << i;
  EXPECT_EQ(bins[0].lower, nanoseconds(1));
  EXPECT_EQ(bins[0].upper, nanoseconds(10));
  EXPECT_EQ(bins[1].lower, nanoseconds(11));
  EXPECT_EQ(bins[1].upper, nanoseconds(19));
  EXPECT_EQ(bins[9].lower, nanoseconds(83));
  EXPECT_EQ(bins[9].upper, nanoseconds(100));
}

TEST(LatencyHistogramTest, GapsMakeNoEmptyBinsAndOneValueMakesOneBin) {
  // Samples past a gap are counted in the bin that holds them, not in the one after the last
  // bin used; the bins passed over stay out.
  struct Case {
    std::vector<int64_t> samples;
    std::vector<Bin> bins;
  };
  const Case cases[] = {
      {{0, 1, 2, 1000},
       {{nanoseconds(0), nanoseconds(100), 3}, {nanoseconds(901), nanoseconds(1000), 1}}},
      {{0, 10, 350, 360, 1000},
       {{nanoseconds(0), nanoseconds(100), 2},
        {nanoseconds(301), nanoseconds(400), 2},
        {nanoseconds(901), nanoseconds(1000), 1}}},
      // A range below the number of bins makes them 0 wide: what is above the first goes last.
      {{4, 5, 9}, {{nanoseconds(4), nanoseconds(4), 1}, {nanoseconds(5), nanoseconds(9), 2}}},
  };
  for (const Case& c : cases) {
    const std::vector<Bin> bins = Histogram(c.samples, 10);
    ASSERT_EQ(bins.size(), c.bins.size()) << c.samples.back();
    for (size_t i = 0; i < bins.size(); ++i) {
      EXPECT_EQ(bins[i].lower, c.bins[i].lower) << c.samples.back() << " bin " << i;
      EXPECT_EQ(bins[i].upper, c.bins[i].upper) << c.samples.back() << " bin " << i;
      EXPECT_EQ(bins[i].count, c.bins[i].count) << c.samples.back() << " bin " << i;
    }
  }

  const std::vector<int64_t> same = {5, 5, 5};
  const std::vector<Bin> one = Histogram(same, 10);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].lower, nanoseconds(5));
  EXPECT_EQ(one[0].upper, nanoseconds(5));
  EXPECT_EQ(one[0].count, 3u);
}

TEST(LatencyCollectorTest, KeepsTheLatestSamples) {
  Collector c(3);
  for (int i = 1; i <= 5; ++i) c.Add(nanoseconds(i * 10));
  c.Add(nanoseconds(-4));
  EXPECT_EQ(c.Events(), 6u);
  EXPECT_EQ(c.Kept(), 3u);
  EXPECT_EQ(c.Sorted(), (std::vector<int64_t>{0, 40, 50}));

  Collector partial(10);
  partial.Add(nanoseconds(9));
  partial.Add(nanoseconds(3));
  EXPECT_EQ(partial.Sorted(), (std::vector<int64_t>{3, 9}));
}

TEST(LatencyCollectorTest, ConcurrentAddsCountEveryEvent) {
  Collector c(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c] {
      for (int i = 0; i < 10000; ++i) c.Add(nanoseconds(1 + i % 7));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(c.Events(), 40000u);
  const std::vector<int64_t> s = c.Sorted();
  ASSERT_EQ(s.size(), 1000u);
  EXPECT_GE(s.front(), 1);
  EXPECT_LE(s.back(), 7);
}

}  // namespace
}  // namespace qx::latency
