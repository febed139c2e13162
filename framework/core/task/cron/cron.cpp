#include "framework/core/task/cron/cron.h"

#include <cctz/civil_time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "framework/core/errors/errors.h"
#include "platform/base/error.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"

namespace qx::task::cron {

namespace {

struct FieldType {
  Field field;
  int min;
  int max;
};

// SECOND to DAY_OF_WEEK, in the order an expression lists them.
constexpr std::array<FieldType, 6> kFieldTypes{{
    {Field::kSecond, 0, 59},
    {Field::kMinute, 0, 59},
    {Field::kHour, 0, 23},
    {Field::kDayOfMonth, 1, 31},
    {Field::kMonth, 1, 12},
    {Field::kDayOfWeek, 1, 7},
}};

constexpr std::array<std::string_view, 12> kMonthNames{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kDayNames{"MON", "TUE", "WED", "THU",
                                                    "FRI", "SAT", "SUN"};

// The walk gives up after this many passes, and a field after this many steps.
constexpr int kMaxPasses = 366;
constexpr int kMaxSteps = 365;

constexpr std::string_view kTzPrefix = "CRON_TZ=";

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string_view> SplitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + sep.size());
  }
}

std::vector<std::string_view> SplitBlanks(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    if (i > start) parts.push_back(s.substr(start, i - start));
  }
  return parts;
}

// A decimal integer with an optional sign, the whole text.
std::optional<int64_t> ParseDecimalInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string ReplaceNames(std::string_view field, Field f) {
  std::string s(field);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto replace = [&s](std::string_view name, int value) {
    const std::string number = std::to_string(value);
    for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + number.size())) {
      s.replace(at, name.size(), number);
    }
  };
  if (f == Field::kMonth) {
    for (size_t i = 0; i < kMonthNames.size(); ++i)
      replace(kMonthNames[i], static_cast<int>(i) + 1);
  } else {
    for (size_t i = 0; i < kDayNames.size(); ++i) replace(kDayNames[i], static_cast<int>(i) + 1);
  }
  return s;
}

Result<int64_t> ParseValue(const FieldType& ft, std::string_view text) {
  std::optional<int64_t> v = ParseDecimalInt(text);
  if (!v) {
    return errors::Errorf("the value in field %s must be number : %s", FieldName(ft.field), text);
  }
  const bool sunday_zero = ft.field == Field::kDayOfWeek && *v == 0;
  if (!sunday_zero && (*v < ft.min || *v > ft.max)) {
    return errors::Errorf("the value in field %s must be between %d and %d", FieldName(ft.field),
                          ft.min, ft.max);
  }
  return *v;
}

Result<uint64_t> ParseField(const FieldType& ft, std::string_view raw) {
  std::string named;
  std::string_view field = raw;
  if (ft.field == Field::kMonth || ft.field == Field::kDayOfWeek) {
    named = ReplaceNames(raw, ft.field);
    field = named;
  }
  uint64_t bits = 0;
  for (std::string_view item : SplitOn(field, ",")) {
    std::string_view range = item;
    int64_t step = 1;
    const size_t slash = item.find('/');
    if (slash != std::string_view::npos) {
      range = item.substr(0, slash);
      std::string_view step_text = item.substr(slash + 1);
      std::optional<int64_t> s = ParseDecimalInt(step_text);
      if (!s) return errors::Errorf("step must be number : \"%s\"", step_text);
      if (*s < 1) return errors::Errorf("step must be 1 or higher in \"%s\"", field);
      step = *s;
    }
    int64_t start = ft.min;
    int64_t end = ft.max;
    const size_t dash = range.find('-');
    if (dash != std::string_view::npos) {
      Result<int64_t> a = ParseValue(ft, range.substr(0, dash));
      if (!a) return a.error();
      Result<int64_t> b = ParseValue(ft, range.substr(dash + 1));
      if (!b) return b.error();
      start = *a;
      end = *b;
      // Sunday written as 7 at the start of a range means the week's first day, 0.
      if (ft.field == Field::kDayOfWeek && start == 7) start = 0;
    } else if (range != "*") {
      Result<int64_t> v = ParseValue(ft, range);
      if (!v) return v.error();
      start = *v;
      end = slash == std::string_view::npos ? *v : ft.max;
    }
    // A step past the range adds the start alone; stepping by it could overflow.
    step = std::min<int64_t>(step, ft.max + 1);
    for (int64_t v = start; v <= end; v += step) bits |= uint64_t{1} << v;
  }
  if (ft.field == Field::kDayOfWeek && (bits & 1) != 0) bits = (bits & ~uint64_t{1}) | (1 << 7);
  return bits;
}

// --- The walk, on civil (wall-clock) times of the expression's zone. ---

using cctz::civil_second;

int DaysInMonth(const civil_second& cs) {
  const cctz::civil_month m(cs);
  return static_cast<int>(cctz::civil_day(m + 1) - cctz::civil_day(m));
}

int ValueOf(const civil_second& cs, Field f) {
  switch (f) {
    case Field::kSecond:
      return cs.second();
    case Field::kMinute:
      return cs.minute();
    case Field::kHour:
      return cs.hour();
    case Field::kDayOfMonth:
      return cs.day();
    case Field::kMonth:
      return cs.month();
    case Field::kDayOfWeek:
      // cctz counts Monday first, so Monday is 1 and Sunday 7.
      return static_cast<int>(cctz::get_weekday(cctz::civil_day(cs))) + 1;
    case Field::kNanoSecond:
      break;
  }
  throw Panic("unreachable code!");
}

int MaxOf(const civil_second& cs, const FieldType& ft) {
  return ft.field == Field::kDayOfMonth ? DaysInMonth(cs) : ft.max;
}

// Adds n units of the field; days and months with the calendar's normalisation.
civil_second Add(const civil_second& cs, Field f, int64_t n) {
  switch (f) {
    case Field::kSecond:
      return cs + n;
    case Field::kMinute:
      return cs + n * 60;
    case Field::kHour:
      return cs + n * 3600;
    case Field::kDayOfMonth:
    case Field::kDayOfWeek:
      return civil_second(cs.year(), cs.month(), cs.day() + n, cs.hour(), cs.minute(), cs.second());
    case Field::kMonth:
      return civil_second(cs.year(), cs.month() + n, cs.day(), cs.hour(), cs.minute(), cs.second());
    case Field::kNanoSecond:
      break;
  }
  throw Panic("unreachable code!");
}

// Sets the field to n, keeping the others.
civil_second Set(const civil_second& cs, Field f, int n) {
  switch (f) {
    case Field::kSecond:
      return civil_second(cs.year(), cs.month(), cs.day(), cs.hour(), cs.minute(), n);
    case Field::kMinute:
      return civil_second(cs.year(), cs.month(), cs.day(), cs.hour(), n, cs.second());
    case Field::kHour:
      return civil_second(cs.year(), cs.month(), cs.day(), n, cs.minute(), cs.second());
    case Field::kDayOfMonth:
      return civil_second(cs.year(), cs.month(), n, cs.hour(), cs.minute(), cs.second());
    case Field::kMonth:
      return civil_second(cs.year(), n, cs.day(), cs.hour(), cs.minute(), cs.second());
    case Field::kDayOfWeek:
      return Add(cs, f, n - ValueOf(cs, f) % 7);
    case Field::kNanoSecond:
      break;
  }
  throw Panic("unreachable code!");
}

// The smallest value in bits that is not below v, or -1.
int NextSet(uint64_t bits, int v) {
  if (v >= 64) return -1;
  const uint64_t above = bits & (~uint64_t{0} << v);
  return above == 0 ? -1 : std::countr_zero(above);
}

// One field's step of a pass: the time moved to the field's next matching value, or none.
std::optional<civil_second> StepField(civil_second t, const FieldType& ft, uint64_t bits) {
  const int v = ValueOf(t, ft.field);
  int n = NextSet(bits, v);
  if (n < 0) {
    t = Add(t, ft.field, MaxOf(t, ft) - v + 1);
    n = NextSet(bits, 0);
    if (n < 0) return std::nullopt;
  }
  if (n == v) return t;
  for (int steps = 0;; ++steps) {
    const int c = ValueOf(t, ft.field);
    if (c == n) return t;
    if (steps >= kMaxSteps) return std::nullopt;
    const int max = MaxOf(t, ft);
    if (c >= n) {
      t = Add(t, ft.field, n + max - c - ft.min + 1);
    } else if (n > max) {
      t = Add(t, ft.field, n - c);
    } else {
      t = Set(t, ft.field, n);
    }
  }
}

// The absolute moment of a civil time after `after`: a skipped time maps to the first valid
// moment after the gap, a repeated one to its earlier moment unless that is not after `after`.
// None when the moment lies past the last one a WallTime holds (in the year 2262): the zone's
// lookup counts whole seconds, and turning a later one into nanoseconds would wrap.
std::optional<runtime::WallTime> ToAbsolute(const civil_second& cs, const cctz::time_zone& loc,
                                            runtime::WallTime after) {
  using Seconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;
  const Seconds last = std::chrono::floor<std::chrono::seconds>(runtime::WallTime::max());
  const cctz::time_zone::civil_lookup cl = loc.lookup(cs);
  Seconds tp = cl.pre;
  if (cl.kind == cctz::time_zone::civil_lookup::SKIPPED) {
    tp = cl.trans;
  } else if (cl.kind == cctz::time_zone::civil_lookup::REPEATED && cl.pre <= last &&
             runtime::WallTime(cl.pre) <= after) {
    tp = cl.post;
  }
  if (tp > last) return std::nullopt;
  return std::chrono::time_point_cast<runtime::WallTime::duration>(tp);
}

}  // namespace

std::string_view FieldName(Field f) {
  switch (f) {
    case Field::kNanoSecond:
      return "NANO_SECOND";
    case Field::kSecond:
      return "SECOND";
    case Field::kMinute:
      return "MINUTE";
    case Field::kHour:
      return "HOUR";
    case Field::kDayOfMonth:
      return "DAY_OF_MONTH";
    case Field::kMonth:
      return "MONTH";
    case Field::kDayOfWeek:
      return "DAY_OF_WEEK";
  }
  throw Panic("unreachable code!");
}

std::optional<runtime::WallTime> SimpleCronExpression::NextTime(runtime::WallTime t) const {
  if (t == runtime::WallTime::max()) return std::nullopt;
  const runtime::WallTime start = t + std::chrono::nanoseconds(1);
  const auto secs = std::chrono::floor<std::chrono::seconds>(start);
  civil_second cs = cctz::convert(secs, loc_);
  // The nanosecond field holds only 0: a moment inside a second moves to the next one.
  if (start != secs) cs += 1;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    civil_second next = cs;
    for (size_t i = 0; i < kFieldTypes.size(); ++i) {
      std::optional<civil_second> moved = StepField(next, kFieldTypes[i], fields_[i].Bits);
      if (!moved) return std::nullopt;
      next = *moved;
    }
    if (next == cs) return ToAbsolute(cs, loc_, t);
    cs = next;
  }
  return std::nullopt;
}

std::optional<runtime::WallTime> MultiCronExpression::NextTime(runtime::WallTime t) const {
  std::optional<runtime::WallTime> best;
  for (const SimpleCronExpression& e : cron_exps_) {
    std::optional<runtime::WallTime> next = e.NextTime(t);
    if (next && (!best || *next < *best)) best = next;
  }
  return best;
}

Result<cctz::time_zone> LoadLocation(std::string_view name) {
  if (name == "UTC") return cctz::utc_time_zone();
  if (name == "Local") return cctz::local_time_zone();
  // A zone name is a path inside the zone database: keep it there.
  const bool escapes = name.empty() || name.front() == '/' || name.find('\\') != name.npos ||
                       name == ".." || name.starts_with("../") || name.ends_with("/..") ||
                       name.find("/../") != name.npos;
  cctz::time_zone tz;
  if (escapes || !cctz::load_time_zone(std::string(name), &tz)) {
    return errors::Errorf("unknown time zone %s", name);
  }
  return tz;
}

Result<SimpleCronExpression> ParseSingleCronExpression(std::string_view text) {
  text = TrimSpaces(text);
  if (text.empty()) return errors::New("cron expression must not be empty");
  cctz::time_zone loc = cctz::local_time_zone();
  if (text.starts_with(kTzPrefix)) {
    std::string_view rest = text.substr(kTzPrefix.size());
    const size_t space = rest.find(' ');
    std::string_view name = rest.substr(0, space);
    Result<cctz::time_zone> tz = LoadLocation(name);
    if (!tz) return errors::Errorf("provided bad location %s: %v", name, tz.error().Message());
    loc = *tz;
    text =
        space == std::string_view::npos ? std::string_view() : TrimSpaces(rest.substr(space + 1));
  }
  std::vector<std::string_view> parts = SplitBlanks(text);
  if (parts.size() != kFieldTypes.size()) {
    return errors::Errorf("cron expression must consist of 6 fields : found %d in \"%s\"",
                          parts.size(), text);
  }
  std::array<CronFieldBits, 6> fields;
  for (size_t i = 0; i < kFieldTypes.size(); ++i) {
    Result<uint64_t> bits = ParseField(kFieldTypes[i], parts[i]);
    if (!bits) return bits.error();
    fields[i] = CronFieldBits{kFieldTypes[i].field, *bits};
  }
  return SimpleCronExpression(fields, std::move(loc));
}

Result<std::unique_ptr<CronExpression>> ParseCronExpression(std::string_view text) {
  if (text.empty()) return errors::New("cron expression must not be empty");
  std::vector<SimpleCronExpression> alternatives;
  for (std::string_view part : SplitOn(text, "||")) {
    Result<SimpleCronExpression> e = ParseSingleCronExpression(part);
    if (!e) return e.error();
    alternatives.push_back(std::move(*e));
  }
  return std::unique_ptr<CronExpression>(new MultiCronExpression(std::move(alternatives)));
}

}  // namespace qx::task::cron
