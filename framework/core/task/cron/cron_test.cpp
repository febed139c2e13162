#include "framework/core/task/cron/cron.h"

#include <cctz/civil_time.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace qx::task::cron {
namespace {

using qx::testing::HasErrorText;

// "YYYY-MM-DD hh:mm:ss" in UTC to a moment, and back.
runtime::WallTime At(const char* text) {
  std::chrono::system_clock::time_point tp;
  EXPECT_TRUE(cctz::parse("%Y-%m-%d %H:%M:%S", text, cctz::utc_time_zone(), &tp)) << text;
  return std::chrono::time_point_cast<runtime::WallTime::duration>(tp);
}

std::string Show(std::optional<runtime::WallTime> t) {
  if (!t) return "none";
  return cctz::format("%Y-%m-%d %H:%M:%S %a", *t, cctz::utc_time_zone());
}

std::string Next(const std::string& expr, const char* after) {
  Result<std::unique_ptr<CronExpression>> e = ParseCronExpression(expr);
  if (!e) return "error: " + std::string(e.error().Message());
  return Show((*e)->NextTime(At(after)));
}

TEST(CronTest, NextTimes) {
  struct Case {
    std::string expr;
    const char* after;
    const char* want;
  };
  const Case cases[] = {
      {"0 */15 * * * *", "2025-01-01 10:07:30", "2025-01-01 10:15:00 Wed"},
      {"30 10 * * * *", "2025-01-01 23:59:59", "2025-01-02 00:10:30 Thu"},
      {"0 0 9 * * MON-FRI", "2025-01-03 09:00:00", "2025-01-06 09:00:00 Mon"},
      {"0 0 0 * * SUN", "2025-01-01 00:00:00", "2025-01-05 00:00:00 Sun"},
      {"0 0 0 * * 7", "2025-01-01 00:00:00", "2025-01-05 00:00:00 Sun"},
      {"0 0 0 * * 0", "2025-01-01 00:00:00", "2025-01-05 00:00:00 Sun"},
      {"0 0 0 * * sun", "2025-01-05 00:00:00", "2025-01-12 00:00:00 Sun"},
      // SUN-TUE is 7-2, read as 0-2: Sunday, Monday and Tuesday.
      {"0 0 0 * * SUN-TUE", "2025-01-01 00:00:00", "2025-01-05 00:00:00 Sun"},
      {"0 0 0 * * SUN-TUE", "2025-01-07 00:00:00", "2025-01-12 00:00:00 Sun"},
      {"0 0 0 29 2 *", "2025-03-01 00:00:00", "2028-02-29 00:00:00 Tue"},
      {"0 0 0 31 2 *", "2025-01-01 00:00:00", "none"},
      {"0 0 12 31 * *", "2025-04-01 00:00:00", "2025-05-31 12:00:00 Sat"},
      {"0 0 0 13 * FRI", "2025-01-01 00:00:00", "2025-06-13 00:00:00 Fri"},
      {"0 0 0 1 JAN-MAR/2 *", "2025-01-01 00:00:00", "2025-03-01 00:00:00 Sat"},
      {"0 0 0 1 jan-mar/2 *", "2025-03-01 00:00:00", "2026-01-01 00:00:00 Thu"},
      {"0 0 0 1 1,6-7 *", "2025-06-01 00:00:00", "2025-07-01 00:00:00 Tue"},
      // A step larger than any range holds the start alone, however large it is.
      {"1/9223372036854775807 * * * * *", "2025-01-01 10:00:00", "2025-01-01 10:00:01 Wed"},
      {"0 0 0 * * 7/9223372036854775807", "2025-01-01 00:00:00", "2025-01-05 00:00:00 Sun"},
      {"10/20 * * * * *", "2025-01-01 10:00:50", "2025-01-01 10:01:10 Wed"},
      // A moving field keeps the lower fields as they were.
      {"* 30 * * * *", "2025-01-01 10:45:17", "2025-01-01 11:30:18 Wed"},
      {"0 30 * * * *", "2025-01-01 10:45:17", "2025-01-01 11:30:00 Wed"},
      // The moment itself never counts; a moment inside a second moves to the next second.
      {"* * * * * *", "2025-01-01 10:00:00", "2025-01-01 10:00:01 Wed"},
      {"0 0 0 * * MON || 0 0 12 * * *", "2025-01-01 10:00:00", "2025-01-01 12:00:00 Wed"},
      {"0 0 0 * * MON || 0 0 12 * * *", "2025-01-05 13:00:00", "2025-01-06 00:00:00 Mon"},
      // An alternative without a next moment does not hide the others.
      {"0 0 0 31 2 * || 0 0 12 * * *", "2025-01-01 13:00:00", "2025-01-02 12:00:00 Thu"},
      {"0 0 0 31 2 * || 0 0 0 30 2 *", "2025-01-01 13:00:00", "none"},
      {"CRON_TZ=UTC 0 0 * * * *", "2025-01-01 10:20:00", "2025-01-01 11:00:00 Wed"},
      {"CRON_TZ=Europe/Berlin 0 0 9 * * *", "2025-01-01 10:00:00", "2025-01-02 08:00:00 Thu"},
      {"CRON_TZ=Europe/Berlin 0 0 9 * * *", "2025-07-01 10:00:00", "2025-07-02 07:00:00 Wed"},
      // Spring forward in New York: 02:30 of 8 March 2026 does not exist, so it fires at
      // 03:00 EDT, the first moment after the gap; the next day at 02:30 EDT again.
      {"CRON_TZ=America/New_York 0 30 2 * * *", "2026-03-08 05:00:00", "2026-03-08 07:00:00 Sun"},
      {"CRON_TZ=America/New_York 0 30 2 * * *", "2026-03-08 07:00:00", "2026-03-09 06:30:00 Mon"},
      // Fall back: 01:30 of 1 November 2026 happens twice; it fires at the earlier (EDT) and
      // not again at the later (EST) one...
      {"CRON_TZ=America/New_York 0 30 1 * * *", "2026-11-01 04:00:00", "2026-11-01 05:30:00 Sun"},
      {"CRON_TZ=America/New_York 0 30 1 * * *", "2026-11-01 05:30:00", "2026-11-02 06:30:00 Mon"},
      // ...unless the earlier one is already past when asked.
      {"CRON_TZ=America/New_York 0 30 1 * * *", "2026-11-01 06:00:00", "2026-11-01 06:30:00 Sun"},
      // The last moment a WallTime holds is 2262-04-11 23:47:16.854775807 UTC: a next moment
      // after it is none, not one wrapped back into 1677.
      {"CRON_TZ=UTC 0 0 23 * * *", "2262-04-10 00:00:00", "2262-04-10 23:00:00 Thu"},
      {"CRON_TZ=UTC 16 47 23 * * *", "2262-04-11 00:00:00", "2262-04-11 23:47:16 Fri"},
      {"CRON_TZ=UTC 17 47 23 * * *", "2262-04-11 00:00:00", "none"},
      {"CRON_TZ=UTC 0 0 0 1 1 *", "2262-01-01 00:00:00", "none"},
      {"CRON_TZ=UTC 0 0 0 1 1 * || 0 0 0 1 4 *", "2262-01-01 00:00:00", "2262-04-01 00:00:00 Tue"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Next(c.expr, c.after), c.want) << c.expr << " after " << c.after;
  }
  Result<std::unique_ptr<CronExpression>> every = ParseCronExpression("* * * * * *");
  ASSERT_TRUE(every.has_value());
  EXPECT_EQ(Show((*every)->NextTime(runtime::WallTime::max())), "none");
}

TEST(CronTest, ParseErrors) {
  struct Case {
    std::string expr;
    std::string want;
  };
  const Case cases[] = {
      {"", "cron expression must not be empty"},
      {"0 0 0 * * MON ||  ", "cron expression must not be empty"},
      {"* * * * *", "cron expression must consist of 6 fields : found 5 in \"* * * * *\""},
      {"CRON_TZ=UTC  * * * * * * *",
       "cron expression must consist of 6 fields : found 7 in \"* * * * * * *\""},
      {"CRON_TZ=UTC", "cron expression must consist of 6 fields : found 0 in \"\""},
      {"0 0 25 * * *", "the value in field HOUR must be between 0 and 23"},
      {"0 0 0 0 * *", "the value in field DAY_OF_MONTH must be between 1 and 31"},
      {"0 0 0 * 1-13 *", "the value in field MONTH must be between 1 and 12"},
      {"0 60 0 * * *", "the value in field MINUTE must be between 0 and 59"},
      {"0 0 0 * * 8", "the value in field DAY_OF_WEEK must be between 1 and 7"},
      {"0 0 0 * * FOO", "the value in field DAY_OF_WEEK must be number : FOO"},
      {"x 0 0 * * *", "the value in field SECOND must be number : x"},
      {"*/0 * * * * *", "step must be 1 or higher in \"*/0\""},
      {"0 0 0 * JAN/-1 *", "step must be 1 or higher in \"1/-1\""},
      {"*/x * * * * *", "step must be number : \"x\""},
      {"CRON_TZ=Nowhere/City 0 0 * * * *",
       "provided bad location Nowhere/City: unknown time zone Nowhere/City"},
      // Zone names stay inside the zone database.
      {"CRON_TZ=../../../etc/localtime 0 0 * * * *",
       "provided bad location ../../../etc/localtime: unknown time zone ../../../etc/localtime"},
      {"CRON_TZ=/etc/localtime 0 0 * * * *",
       "provided bad location /etc/localtime: unknown time zone /etc/localtime"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ParseCronExpression(c.expr), HasErrorText(c.want)) << c.expr;
  }
}

TEST(CronTest, FieldsZonesAndAlternatives) {
  Result<SimpleCronExpression> e = ParseSingleCronExpression("  0 0 0 * * SUN-TUE ");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Fields()[5].Typ, Field::kDayOfWeek);
  EXPECT_EQ(e->Fields()[5].Bits, (1u << 1) | (1u << 2) | (1u << 7));
  EXPECT_EQ(e->GetLocation(), cctz::local_time_zone());

  Result<std::unique_ptr<CronExpression>> multi =
      ParseCronExpression("CRON_TZ=Europe/Berlin 0 0 0 * * * || CRON_TZ=UTC 0 0 1 * * *");
  ASSERT_TRUE(multi);
  EXPECT_EQ((*multi)->GetLocation().name(), "Europe/Berlin");
  ASSERT_TRUE(ParseCronExpression("CRON_TZ=Local 0 0 0 * * *"));
}

}  // namespace
}  // namespace qx::task::cron
