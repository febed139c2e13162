#include "framework/core/util/time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/testing/matchers.h"

namespace qx::util {
namespace {

using ::qx::testing::IsOk;

using namespace std::chrono_literals;

TEST(TimeTest, ParseDurationTable) {
  struct Case {
    const char* text;
    bool ok;
    Duration want;
  } cases[] = {{"300ms", true, 300ms},   {"1h30m", true, 90min}, {"0", true, 0s},
               {"-1.5s", true, -1500ms}, {"2us", true, 2us},     {"3\xC2\xB5s", true, 3us},
               {"10ns", true, 10ns},     {".5m", true, 30s},     {"1", false, 0s},
               {"", false, 0s},          {"1x", false, 0s},      {"s", false, 0s},
               {"1h-2m", false, 0s}};
  for (const Case& c : cases) {
    Result<Duration> d = ParseDuration(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    if (d && c.ok) {
      EXPECT_EQ(*d, c.want) << c.text;
    }
  }
  EXPECT_EQ(ParseDuration("1").error().Message(), "time: missing unit in duration \"1\"");
  EXPECT_EQ(ParseDuration("1x").error().Message(), "time: unknown unit \"x\" in duration \"1x\"");
  EXPECT_EQ(GetDurationOrDefault("bad", 7s), 7s);
  EXPECT_EQ(GetDurationOrDefault("30s", 7s), 30s);
  EXPECT_EQ(MaxDuration(1s, 2s), 2s);
  EXPECT_EQ(MinDuration(1s, 2s), 1s);
}

// Fractions count exactly, to the nanosecond: every millisecond text from 0.001s to 999.999s
// and the finest fractions of each unit.
TEST(TimeTest, ParseDurationFractionsAreExact) {
  EXPECT_EQ(*ParseDuration("0.001s"), 1ms);
  EXPECT_EQ(*ParseDuration("0.000000001s"), 1ns);
  EXPECT_EQ(*ParseDuration("0.0000000019s"), 1ns);  // finer than a nanosecond: cut off
  EXPECT_EQ(*ParseDuration("1.000000001h"), 1h + 3600ns);
  EXPECT_EQ(*ParseDuration("0.001us"), 1ns);
  EXPECT_EQ(*ParseDuration("-0.3s"), -300ms);
  EXPECT_EQ(*ParseDuration("2562047h47m16.854775807s"), Duration::max());
  EXPECT_EQ(*ParseDuration("-2562047h47m16.854775808s"), Duration::min());
  EXPECT_FALSE(ParseDuration("2562047h47m16.854775808s").has_value());
  int wrong = 0;
  char text[32];
  for (int ms = 1; ms <= 999999; ++ms) {
    std::snprintf(text, sizeof(text), "%d.%03ds", ms / 1000, ms % 1000);
    Result<Duration> d = ParseDuration(text);
    if (!d || *d != std::chrono::milliseconds(ms)) {
      if (++wrong <= 5) ADD_FAILURE() << text;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TimeTest, FormatTimeInLocalZone) {
  setenv("TZ", "UTC", 1);
  tzset();
  Time t = std::chrono::system_clock::from_time_t(1700000000) + 999ms;
  EXPECT_EQ(FormatTime(t), "2023-11-14 22:13:20");
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(FormatTime(t), "2023-11-15 07:13:20");
  unsetenv("TZ");
  tzset();
}

TEST(TimeTest, LowPrecisionClockIsNeverAheadAndAtMostAboutHalfASecondBehind) {
  (void)GetLowPrecisionCurrentTime();
  for (int i = 0; i < 12; ++i) {
    Time low = GetLowPrecisionCurrentTime();
    Time exact = std::chrono::system_clock::now();
    EXPECT_LE(low, exact);
    EXPECT_LT(exact - low, 700ms);
    std::this_thread::sleep_for(100ms);
  }
}

TEST(TimeTest, TextAndJSONFormsRoundTrip) {
  struct Case {
    const char* text;
    const char* want;  // String() of the parsed time, or nullptr for a parse error
  };
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
      {"2026-01-02t03:04:05.250z", "2026-01-02T03:04:05.25Z"},
      {"2026-01-02T03:04:05.123456789+01:30", "2026-01-02T01:34:05.123456789Z"},
      {"2025-12-31T23:30:00-01:00", "2026-01-01T00:30:00Z"},
      {"2026-01-02 03:04:05Z", nullptr},
      {"2026-13-02T03:04:05Z", nullptr},
      // A day the month does not have is refused, not carried into the next month.
      {"2023-02-29T00:00:00Z", nullptr},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-04-31T00:00:00Z", nullptr},
      {"2100-02-29T00:00:00Z", nullptr},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
      {"2026-12-31T23:59:59Z", "2026-12-31T23:59:59Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"2026-01-02T03:04:05", nullptr},
      {"2026-01-02T03:04:05.Z", nullptr},
      {"bad", nullptr},
  };
  for (const Case& c : cases) {
    Result<Time> t = Time::Parse(c.text);
    if (c.want == nullptr) {
      ASSERT_FALSE(t) << c.text;
      EXPECT_EQ(t.error().Message(), "parsing time \"" + std::string(c.text) + "\" as RFC 3339");
      continue;
    }
    ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
    EXPECT_EQ(t->String(), c.want);
    Time back;
    ASSERT_THAT(back.UnmarshalJSON(t->MarshalJSON()), IsOk());
    EXPECT_EQ(back, *t);
  }
  Time unchanged = *Time::Parse("2026-01-02T03:04:05Z");
  EXPECT_THAT(unchanged.UnmarshalJSON("null"), IsOk());
  EXPECT_EQ(unchanged.String(), "2026-01-02T03:04:05Z");
  EXPECT_TRUE(unchanged.UnmarshalJSON("12"));
  EXPECT_EQ(Time(std::chrono::system_clock::from_time_t(0)).String(), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace qx::util
