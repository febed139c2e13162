#include "framework/lib/statsd/event/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framework/lib/statsd/event/kinds.h"
#include "tests/testing/matchers.h"

namespace qx::statsd::event {
namespace {

using ::qx::testing::IsOk;
using std::chrono::microseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Events = std::vector<std::unique_ptr<Event>>;

template <class E, class... A>
std::unique_ptr<Event> Make(A&&... args) {
  return std::make_unique<E>(std::forward<A>(args)...);
}

// Every event after the first is merged into the first through Update.
std::vector<std::string> MergedLines(Events events) {
  for (size_t i = 1; i < events.size(); ++i) {
    Error err = events[0]->Update(*events[i]);
    EXPECT_THAT(err, IsOk()) << err.Message();
  }
  return events[0]->Stats();
}

struct MergeCase {
  const char* what;
  std::function<Events()> events;
  std::vector<std::string> lines;
};

TEST(EventTest, MergesAndLinesOfEveryKind) {
  const MergeCase cases[] = {
      {"timings 10 30 20",
       [] {
         Events e;
         e.push_back(Make<Timing>(NewTiming("t", 10)));
         e.push_back(Make<Timing>(NewTiming("t", 30)));
         e.push_back(Make<Timing>(NewTiming("t", 20)));
         return e;
       },
       {"t.count:3|c", "t.avg:20|ms", "t.min:10|ms", "t.max:30|ms"}},
      {"average truncated",
       [] {
         Events e;
         e.push_back(Make<Timing>(NewTiming("t", 10)));
         e.push_back(Make<Timing>(NewTiming("t", 15)));
         return e;
       },
       {"t.count:2|c", "t.avg:12|ms", "t.min:10|ms", "t.max:15|ms"}},
      {"negative timing average truncated toward zero",
       [] {
         Events e;
         e.push_back(Make<Timing>(NewTiming("t", -10)));
         e.push_back(Make<Timing>(NewTiming("t", -15)));
         return e;
       },
       {"t.count:2|c", "t.avg:-12|ms", "t.min:-15|ms", "t.max:-10|ms"}},
      {"precision timings 1.5 and 2.5 ms",
       [] {
         Events e;
         e.push_back(Make<PrecisionTiming>(NewPrecisionTiming("t", microseconds(1500))));
         e.push_back(Make<PrecisionTiming>(NewPrecisionTiming("t", microseconds(2500))));
         return e;
       },
       {"t.count:2|c", "t.avg:2.000000|ms", "t.min:1.500000|ms", "t.max:2.500000|ms"}},
      {"precision average in whole nanoseconds",
       [] {
         Events e;
         e.push_back(Make<PrecisionTiming>(NewPrecisionTiming("t", Duration(1))));
         e.push_back(Make<PrecisionTiming>(NewPrecisionTiming("t", Duration(2))));
         return e;
       },
       {"t.count:2|c", "t.avg:0.000001|ms", "t.min:0.000001|ms", "t.max:0.000002|ms"}},
      {"gauge: newer wins",
       [] {
         Events e;
         e.push_back(Make<Gauge>("g", 5));
         e.push_back(Make<Gauge>("g", 7));
         return e;
       },
       {"g:7|g"}},
      {"negative gauge resets to 0 first",
       [] {
         Events e;
         e.push_back(Make<Gauge>("g", -3));
         return e;
       },
       {"g:0|g", "g:-3|g"}},
      {"gauge deltas add",
       [] {
         Events e;
         e.push_back(Make<GaugeDelta>("g", 5));
         e.push_back(Make<GaugeDelta>("g", -8));
         return e;
       },
       {"g:-3|g"}},
      {"gauge delta of 0 carries its sign",
       [] {
         Events e;
         e.push_back(Make<GaugeDelta>("g", 0));
         return e;
       },
       {"g:+0|g"}},
      {"real gauge delta",
       [] {
         Events e;
         e.push_back(Make<FGaugeDelta>("g", 2.5));
         return e;
       },
       {"g:+2.5|g"}},
      {"real gauge deltas add to a negative",
       [] {
         Events e;
         e.push_back(Make<FGaugeDelta>("g", 0.5));
         e.push_back(Make<FGaugeDelta>("g", -1.75));
         return e;
       },
       {"g:-1.25|g"}},
      {"real gauge: newer wins, shortest form",
       [] {
         Events e;
         e.push_back(Make<FGauge>("g", 1.0));
         e.push_back(Make<FGauge>("g", 1e6));
         return e;
       },
       {"g:1e+06|g"}},
      {"negative real gauge",
       [] {
         Events e;
         e.push_back(Make<FGauge>("g", -0.1));
         return e;
       },
       {"g:0|g", "g:-0.1|g"}},
      {"increments +1 -1 still sent",
       [] {
         Events e;
         e.push_back(Make<Increment>("g", 1));
         e.push_back(Make<Increment>("g", -1));
         return e;
       },
       {"g:0|c"}},
      {"totals add",
       [] {
         Events e;
         e.push_back(Make<Total>("n", 4));
         e.push_back(Make<Total>("n", 6));
         return e;
       },
       {"n:10|t"}},
      {"absolute values append",
       [] {
         Events e;
         e.push_back(Make<Absolute>("a", std::vector<int64_t>{1}));
         e.push_back(Make<Absolute>("a", std::vector<int64_t>{2}));
         return e;
       },
       {"a:1|a", "a:2|a"}},
      {"empty absolute list sends nothing",
       [] {
         Events e;
         e.push_back(Make<Absolute>("a", std::vector<int64_t>{}));
         return e;
       },
       {}},
      {"real absolute values",
       [] {
         Events e;
         e.push_back(Make<FAbsolute>("a", std::vector<double>{0.5, 0.00001}));
         e.push_back(Make<FAbsolute>("a", std::vector<double>{123456.0}));
         return e;
       },
       {"a:0.5|a", "a:1e-05|a", "a:123456|a"}},
      {"names with format directives stay as written",
       [] {
         Events e;
         e.push_back(Make<Increment>("%d.%s%%", 2));
         return e;
       },
       {"%d.%s%%:2|c"}},
  };
  for (const MergeCase& c : cases) {
    EXPECT_THAT(MergedLines(c.events()), ElementsAreArray(c.lines)) << c.what;
  }
}

TEST(EventTest, TimingWithoutSamplesSendsOnlyItsCount) {
  Timing t;
  t.Name = "t";
  EXPECT_THAT(t.Stats(), ElementsAre("t.count:0|c"));
}

TEST(EventTest, Descriptions) {
  PrecisionTiming p = NewPrecisionTiming("p", microseconds(1500));
  p.Merge(NewPrecisionTiming("", microseconds(2500)));
  Timing t = NewTiming("t", 10);
  t.Merge(NewTiming("", 30));
  const std::pair<std::string, std::string> cases[] = {
      {Increment("i", -4).String(), "{Type: Increment, Key: i, Value: -4}"},
      {Total("n", 3).String(), "{Type: Total, Key: n, Value: 3}"},
      {GaugeDelta("g", 2).String(), "{Type: GaugeDelta, Key: g, Value: 2}"},
      {FGauge("g", 2.5).String(), "{Type: FGauge, Key: g, Value: 2.5}"},
      {FGaugeDelta("g", 1e-7).String(), "{Type: FGaugeDelta, Key: g, Value: 1e-07}"},
      {Absolute("a", {1, 2}).String(), "{Type: Absolute, Key: a, Values: [1 2]}"},
      {FAbsolute("a", {}).String(), "{Type: FAbsolute, Key: a, Values: []}"},
      {t.String(), "{Type: Timing, Key: t, Value: map[cnt:2 max:30 min:10 val:40]}"},
      {p.String(),
       "{Type: PrecisionTiming, Key: p, Value: {Name:p Min:1.5ms Max:2.5ms Value:4ms Count:2}}"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(EventTest, TypesAndPayloads) {
  Timing t = NewTiming("t", 10);
  t.Merge(NewTiming("", 30));
  EXPECT_EQ(t.Type(), EventType::kTiming);
  EXPECT_EQ(static_cast<int>(PrecisionTiming().Type()), 9);
  EXPECT_EQ(FAbsolute().TypeString(), "FAbsolute");
  const value::Value payload = t.Payload();
  ASSERT_EQ(payload.kind(), value::Kind::kMap);
  EXPECT_EQ(payload.Find("cnt")->AsInt(), 2);
  EXPECT_EQ(payload.Find("min")->AsInt(), 10);
  EXPECT_EQ(payload.Find("max")->AsInt(), 30);
  EXPECT_EQ(payload.Find("val")->AsInt(), 40);
  EXPECT_EQ(Absolute("a", {3, 4}).Payload().AsList().size(), 2u);
  EXPECT_EQ(FGauge("g", 0.25).Payload().AsDouble(), 0.25);
  t.SetKey("renamed");
  EXPECT_EQ(t.Key(), "renamed");
}

TEST(EventTest, UpdateOfAnotherKindFailsAndChangesNothing) {
  Increment inc("x", 3);
  Gauge gauge("x", 9);
  Error err = inc.Update(gauge);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "statsd event type conflict: {Type: Increment, Key: x, Value: 3} vs "
            "{Type: Gauge, Key: x, Value: 9} ");
  EXPECT_EQ(inc.Value, 3);
  EXPECT_THAT(inc.Stats(), ElementsAre("x:3|c"));
}

}  // namespace
}  // namespace qx::statsd::event
