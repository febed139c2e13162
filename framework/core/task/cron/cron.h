// Cron expressions: six fields, seconds first, and the next moment at which they match.
//
//   Result<std::unique_ptr<CronExpression>> e = cron::ParseCronExpression(
//       "CRON_TZ=Europe/Berlin 0 0 9 * * MON-FRI || 0 30 12 * * SAT");
//   std::optional<runtime::WallTime> next = (*e)->NextTime(runtime::WallNow());
//
// Contract:
//   - Fields, in order: SECOND 0-59, MINUTE 0-59, HOUR 0-23, DAY_OF_MONTH 1-31, MONTH 1-12
//     (JAN-DEC), DAY_OF_WEEK 1-7 (MON-SUN; 0 is Sunday too). Names match in any case. An item
//     is "*", a value, a range a-b, or either with a step "/s"; items are joined by ",".
//     Every next moment falls on a whole second.
//   - "||" separates alternatives; the earliest next moment of any of them counts. An
//     alternative may begin with "CRON_TZ=<zone> " ("UTC", "Local" or a zone of the time-zone
//     database); without it the expression is read in the local zone.
//   - Parse failures are error values with the texts below; nothing is logged.
//       "cron expression must not be empty"
//       "provided bad location %s: %v"
//       "cron expression must consist of 6 fields : found %d in \"%s\""
//       "step must be number : \"%s\""
//       "step must be 1 or higher in \"%s\""
//       "the value in field %s must be number : %s"
//       "the value in field %s must be between %d and %d"
//   - NextTime(t) gives the first matching moment after t, or none when there is none within
//     the search bound (an expression such as 0 0 0 31 2 * never matches). A field that has to
//     move does not reset the fields below it: * 30 * * * * from 10:45:17 gives 11:30:18.
//     The day of the month and the day of the week must both match.
//   - Moments are matched as wall-clock (civil) times of the expression's zone. A civil time
//     that a daylight-saving gap skips maps to the first valid moment after the gap; one that
//     an overlap repeats maps to the earlier of its two moments (the later one only when the
//     earlier is not after t), so it fires once.
//   - A parsed expression is immutable: any number of tasks may ask it at once.
#pragma once

#include <cctz/time_zone.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/time.h"

namespace qx::task::cron {

enum class Field { kNanoSecond, kSecond, kMinute, kHour, kDayOfMonth, kMonth, kDayOfWeek };

// The field's name as the error texts print it ("SECOND", "DAY_OF_WEEK", ...).
std::string_view FieldName(Field f);

// One field of an expression: bit v of `Bits` set means the value v matches.
struct CronFieldBits {
  Field Typ;
  uint64_t Bits = 0;
};

class CronExpression {
 public:
  virtual ~CronExpression() = default;
  // The zone in which the expression is read.
  virtual const cctz::time_zone& GetLocation() const = 0;
  // The first matching moment after t, or none.
  virtual std::optional<runtime::WallTime> NextTime(runtime::WallTime t) const = 0;
};

class SimpleCronExpression final : public CronExpression {
 public:
  SimpleCronExpression(std::array<CronFieldBits, 6> fields, cctz::time_zone loc)
      : fields_(fields), loc_(std::move(loc)) {}

  const cctz::time_zone& GetLocation() const override { return loc_; }
  std::optional<runtime::WallTime> NextTime(runtime::WallTime t) const override;

  // The fields from SECOND to DAY_OF_WEEK (the nanosecond field always holds just 0).
  const std::array<CronFieldBits, 6>& Fields() const { return fields_; }

 private:
  std::array<CronFieldBits, 6> fields_;
  cctz::time_zone loc_;
};

class MultiCronExpression final : public CronExpression {
 public:
  explicit MultiCronExpression(std::vector<SimpleCronExpression> alternatives)
      : cron_exps_(std::move(alternatives)) {}

  // The zone of the first alternative.
  const cctz::time_zone& GetLocation() const override { return cron_exps_.front().GetLocation(); }
  // The earliest next moment of the alternatives that have one.
  std::optional<runtime::WallTime> NextTime(runtime::WallTime t) const override;

 private:
  std::vector<SimpleCronExpression> cron_exps_;  // never empty
};

// The whole expression with its alternatives (a MultiCronExpression also for one).
Result<std::unique_ptr<CronExpression>> ParseCronExpression(std::string_view text);
// One alternative.
Result<SimpleCronExpression> ParseSingleCronExpression(std::string_view text);

// Loads a zone by name: "UTC", "Local" or a name of the time-zone database. Names that are
// absolute paths or climb out of the database ("..") are refused.
Result<cctz::time_zone> LoadLocation(std::string_view name);

}  // namespace qx::task::cron
