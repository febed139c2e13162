#include "framework/core/stats/stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/format/format.h"

namespace qx::stats {
namespace {

using ::testing::ElementsAre;

// Records every call as one line; optionally answers StatsAll and GetTimestamp.
class Recorder : public StatsInterface {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  void Absolute(std::string_view c, std::string_view k, int64_t v) override {
    Add("Absolute", c, k, v);
  }
  void Decrement(std::string_view c, std::string_view k) override { Add("Decrement", c, k, 1); }
  void DecrementBy(std::string_view c, std::string_view k, int64_t v) override {
    Add("DecrementBy", c, k, v);
  }
  void Gauge(std::string_view c, std::string_view k, int64_t v) override { Add("Gauge", c, k, v); }
  Result<Time> GetTimestamp(std::string_view c, std::string_view k) override {
    Add("GetTimestamp", c, k, 0);
    if (!stamp) return NewError("no timestamps");
    return *stamp;
  }
  void Increment(std::string_view c, std::string_view k) override { Add("Increment", c, k, 1); }
  void IncrementBy(std::string_view c, std::string_view k, int64_t v) override {
    Add("IncrementBy", c, k, v);
  }
  void RecordTimestamp(std::string_view c, std::string_view k, Time) override {
    Add("RecordTimestamp", c, k, 0);
  }
  int64_t Stat(std::string_view, std::string_view) override { return 0; }
  std::string StatsAll() override { return stats_all; }
  void Timing(std::string_view c, std::string_view k, int64_t v) override {
    Add("Timing", c, k, v);
  }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(calls_, {});
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_.size();
  }

  std::optional<Time> stamp;
  std::string stats_all;

 private:
  void Add(std::string_view op, std::string_view c, std::string_view k, int64_t v) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(format::Sprintf("%s %s %s %s %d", name_, op, c, k, v));
  }
  std::string name_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Providers are never removed, so this test must run before any registers one (tests of one
// file run in declaration order).
TEST(StatsTest, WithoutProviderEveryCallDoesNothing) {
  ASSERT_EQ(ProviderCount(), 0u);
  Increment("request", {"total"});
  IncrementBy("request", "total", 3);
  Timing("request", "duration", 5);
  TimestampNow("queue", {"a", "b"});
  Timestamp("queue", "a", Time{});
  EXPECT_FALSE(GetTimestamp("queue", {"a"}).has_value());
  Result<util::MapStr> doc = StatsMap();
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().Message(), "invalid stats");
}

TEST(StatsTest, CallsFanOutInRegistrationOrder) {
  auto first = std::make_shared<Recorder>("p1");
  auto second = std::make_shared<Recorder>("p2");
  Register(first);
  Register(second);

  Increment("request", {"total"});
  Increment("request", {"a", "b"});
  Increment("request", {});
  Timing("request", "duration_in_us", 1500);
  EXPECT_THAT(first->Take(),
              ElementsAre("p1 IncrementBy request total 1", "p1 IncrementBy request a.b 1",
                          "p1 IncrementBy request  1", "p1 Timing request duration_in_us 1500"));
  EXPECT_THAT(second->Take(),
              ElementsAre("p2 IncrementBy request total 1", "p2 IncrementBy request a.b 1",
                          "p2 IncrementBy request  1", "p2 Timing request duration_in_us 1500"));

  // GetTimestamp: the first provider fails, the second answers.
  const Time t = Time{} + std::chrono::seconds(42);
  second->stamp = t;
  EXPECT_EQ(GetTimestamp("queue", {"q", "depth"}), t);
  EXPECT_THAT(first->Take(), ElementsAre("p1 GetTimestamp queue q.depth 0"));
  second->Take();

  // StatsMap: the first non-empty text, with stats functions winning over same-named keys;
  // a second registration under one name replaces the first.
  second->stats_all = R"({"a":1,"pool":"from provider"})";
  RegisterStats("pool", [] { return value::Value("first"); });
  RegisterStats("pool", [] { return value::Value("second"); });
  Result<util::MapStr> doc = StatsMap();
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->String(), R"({"a":1,"pool":"second"})");

  second->stats_all = "not json";
  EXPECT_FALSE(StatsMap().has_value());
}

TEST(StatsTest, ConcurrentCountingLosesNothing) {
  auto rec = std::make_shared<Recorder>("p3");
  Register(rec);
  const size_t before = rec->Count();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) Increment("request", {"total", "200"});
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> calls = rec->Take();
  ASSERT_EQ(calls.size() - before, 4000u);
  EXPECT_EQ(calls.back(), "p3 IncrementBy request total.200 1");
}

}  // namespace
}  // namespace qx::stats
