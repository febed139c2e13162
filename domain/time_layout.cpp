#include "domain/time_layout.h"

#include <cctz/civil_time.h>

#include <array>
#include <cstdint>

#include "framework/core/errors/errors.h"

namespace qx::domain {
namespace {

constexpr std::array<std::string_view, 12> kLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

enum class Elem {
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTZ,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFrac0,  // fixed digits
  kFrac9,  // trailing zeros dropped
};

// One element found in a layout: where it starts, how long its text is, and for fractions
// the number of digits and the separator.
struct Chunk {
  size_t pos = std::string_view::npos;
  size_t len = 0;
  Elem elem = Elem::kNone;
  int digits = 0;
  char sep = '.';
};

bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The first element of the layout at or after `from`.
Chunk NextChunk(std::string_view l, size_t from) {
  auto at = [&](size_t i, std::string_view word) { return l.substr(i).starts_with(word); };
  auto hit = [](size_t i, size_t len, Elem e) { return Chunk{i, len, e}; };
  for (size_t i = from; i < l.size(); ++i) {
    switch (l[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return hit(i, 7, Elem::kLongMonth);
          if (!StartsWithLower(l.substr(i + 3))) return hit(i, 3, Elem::kMonth);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return hit(i, 6, Elem::kLongWeekDay);
          if (!StartsWithLower(l.substr(i + 3))) return hit(i, 3, Elem::kWeekDay);
        }
        if (at(i, "MST")) return hit(i, 3, Elem::kTZ);
        break;
      case '0':
        if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
          static constexpr Elem kZero[] = {Elem::kZeroMonth,  Elem::kZeroDay,    Elem::kZeroHour12,
                                           Elem::kZeroMinute, Elem::kZeroSecond, Elem::kYear};
          return hit(i, 2, kZero[l[i + 1] - '1']);
        }
        if (at(i, "002")) return hit(i, 3, Elem::kZeroYearDay);
        break;
      case '1':
        if (at(i, "15")) return hit(i, 2, Elem::kHour);
        return hit(i, 1, Elem::kNumMonth);
      case '2':
        if (at(i, "2006")) return hit(i, 4, Elem::kLongYear);
        return hit(i, 1, Elem::kDay);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal "_" and the year.
          if (at(i, "_2006")) return hit(i + 1, 4, Elem::kLongYear);
          return hit(i, 2, Elem::kUnderDay);
        }
        if (at(i, "__2")) return hit(i, 3, Elem::kUnderYearDay);
        break;
      case '3':
        return hit(i, 1, Elem::kHour12);
      case '4':
        return hit(i, 1, Elem::kMinute);
      case '5':
        return hit(i, 1, Elem::kSecond);
      case 'P':
        if (at(i, "PM")) return hit(i, 2, Elem::kPM);
        break;
      case 'p':
        if (at(i, "pm")) return hit(i, 2, Elem::kpm);
        break;
      case '-':
        if (at(i, "-070000")) return hit(i, 7, Elem::kNumSecondsTZ);
        if (at(i, "-07:00:00")) return hit(i, 9, Elem::kNumColonSecondsTZ);
        if (at(i, "-0700")) return hit(i, 5, Elem::kNumTZ);
        if (at(i, "-07:00")) return hit(i, 6, Elem::kNumColonTZ);
        if (at(i, "-07")) return hit(i, 3, Elem::kNumShortTZ);
        break;
      case 'Z':
        if (at(i, "Z070000")) return hit(i, 7, Elem::kISO8601SecondsTZ);
        if (at(i, "Z07:00:00")) return hit(i, 9, Elem::kISO8601ColonSecondsTZ);
        if (at(i, "Z0700")) return hit(i, 5, Elem::kISO8601TZ);
        if (at(i, "Z07:00")) return hit(i, 6, Elem::kISO8601ColonTZ);
        if (at(i, "Z07")) return hit(i, 3, Elem::kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
          char ch = l[i + 1];
          size_t j = i + 1;
          while (j < l.size() && l[j] == ch) ++j;
          // Only a run of zeros or nines that no other digit follows is a fraction.
          if (!IsDigitAt(l, j)) {
            Chunk c = hit(i, j - i, ch == '0' ? Elem::kFrac0 : Elem::kFrac9);
            c.digits = static_cast<int>(j - (i + 1));
            c.sep = l[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  return Chunk{};
}

// Appends v in decimal, zero-padded to at least `width` digits.
void AppendInt(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void AppendOffset(std::string& out, int offset, Elem e) {
  bool colon = e == Elem::kNumColonTZ || e == Elem::kISO8601ColonTZ ||
               e == Elem::kNumColonSecondsTZ || e == Elem::kISO8601ColonSecondsTZ;
  bool short_form = e == Elem::kNumShortTZ || e == Elem::kISO8601ShortTZ;
  bool seconds = e == Elem::kNumSecondsTZ || e == Elem::kISO8601SecondsTZ ||
                 e == Elem::kNumColonSecondsTZ || e == Elem::kISO8601ColonSecondsTZ;
  int abs = offset < 0 ? -offset : offset;
  out.push_back(offset < 0 ? '-' : '+');
  AppendInt(out, abs / 3600, 2);
  if (!short_form) {
    if (colon) out.push_back(':');
    AppendInt(out, abs / 60 % 60, 2);
  }
  if (seconds) {
    if (colon) out.push_back(':');
    AppendInt(out, abs % 60, 2);
  }
}

}  // namespace

Zone Zone::UTC() { return Zone(cctz::utc_time_zone()); }
Zone Zone::Local() { return Zone(cctz::local_time_zone()); }

Result<Zone> Zone::Load(std::string_view name) {
  cctz::time_zone tz;
  if (!cctz::load_time_zone(std::string(name), &tz)) {
    return errors::New("unknown time zone " + std::string(name));
  }
  return Zone(tz);
}

Zone::At Zone::Lookup(WallTime t) const {
  cctz::time_zone::absolute_lookup al = tz_.lookup(t);
  return At{al.offset, al.abbr};
}

void FormatLayout(std::string& out, WallTime t, const Zone& zone, std::string_view layout) {
  cctz::time_zone::absolute_lookup al = zone.tz().lookup(t);
  const cctz::civil_second& cs = al.cs;
  auto since = t.time_since_epoch();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  if (nanos < 0) nanos += 1000000000;
  int64_t year = cs.year();
  int month = cs.month();
  int day = cs.day();
  int hour = cs.hour();
  int weekday = 0;  // Sunday first, as kLongDays
  switch (cctz::get_weekday(cctz::civil_day(cs))) {
    case cctz::weekday::sunday:
      weekday = 0;
      break;
    case cctz::weekday::monday:
      weekday = 1;
      break;
    case cctz::weekday::tuesday:
      weekday = 2;
      break;
    case cctz::weekday::wednesday:
      weekday = 3;
      break;
    case cctz::weekday::thursday:
      weekday = 4;
      break;
    case cctz::weekday::friday:
      weekday = 5;
      break;
    case cctz::weekday::saturday:
      weekday = 6;
      break;
  }
  int yday = cctz::get_yearday(cctz::civil_day(cs));

  size_t pos = 0;
  for (;;) {
    Chunk c = NextChunk(layout, pos);
    if (c.elem == Elem::kNone) {
      out.append(layout.substr(pos));
      return;
    }
    out.append(layout.substr(pos, c.pos - pos));
    pos = c.pos + c.len;
    int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    switch (c.elem) {
      case Elem::kNone:
        break;
      case Elem::kLongMonth:
        out.append(kLongMonths[month - 1]);
        break;
      case Elem::kMonth:
        out.append(kLongMonths[month - 1].substr(0, 3));
        break;
      case Elem::kNumMonth:
        AppendInt(out, month, 1);
        break;
      case Elem::kZeroMonth:
        AppendInt(out, month, 2);
        break;
      case Elem::kLongWeekDay:
        out.append(kLongDays[weekday]);
        break;
      case Elem::kWeekDay:
        out.append(kLongDays[weekday].substr(0, 3));
        break;
      case Elem::kDay:
        AppendInt(out, day, 1);
        break;
      case Elem::kUnderDay:
        if (day < 10) out.push_back(' ');
        AppendInt(out, day, 1);
        break;
      case Elem::kZeroDay:
        AppendInt(out, day, 2);
        break;
      case Elem::kUnderYearDay:
        if (yday < 100) out.push_back(' ');
        if (yday < 10) out.push_back(' ');
        AppendInt(out, yday, 1);
        break;
      case Elem::kZeroYearDay:
        AppendInt(out, yday, 3);
        break;
      case Elem::kHour:
        AppendInt(out, hour, 2);
        break;
      case Elem::kHour12:
        AppendInt(out, hour12, 1);
        break;
      case Elem::kZeroHour12:
        AppendInt(out, hour12, 2);
        break;
      case Elem::kMinute:
        AppendInt(out, cs.minute(), 1);
        break;
      case Elem::kZeroMinute:
        AppendInt(out, cs.minute(), 2);
        break;
      case Elem::kSecond:
        AppendInt(out, cs.second(), 1);
        break;
      case Elem::kZeroSecond:
        AppendInt(out, cs.second(), 2);
        break;
      case Elem::kLongYear:
        AppendInt(out, year, 4);
        break;
      case Elem::kYear:
        AppendInt(out, ((year % 100) + 100) % 100, 2);
        break;
      case Elem::kPM:
        out.append(hour >= 12 ? "PM" : "AM");
        break;
      case Elem::kpm:
        out.append(hour >= 12 ? "pm" : "am");
        break;
      case Elem::kISO8601TZ:
      case Elem::kISO8601SecondsTZ:
      case Elem::kISO8601ShortTZ:
      case Elem::kISO8601ColonTZ:
      case Elem::kISO8601ColonSecondsTZ:
        if (al.offset == 0) {
          out.push_back('Z');
          break;
        }
        AppendOffset(out, al.offset, c.elem);
        break;
      case Elem::kNumTZ:
      case Elem::kNumSecondsTZ:
      case Elem::kNumShortTZ:
      case Elem::kNumColonTZ:
      case Elem::kNumColonSecondsTZ:
        AppendOffset(out, al.offset, c.elem);
        break;
      case Elem::kTZ:
        if (al.abbr != nullptr && al.abbr[0] != '\0') {
          out.append(al.abbr);
        } else {
          AppendOffset(out, al.offset, Elem::kNumTZ);
        }
        break;
      case Elem::kFrac0:
      case Elem::kFrac9: {
        char digits[9];
        int64_t n = nanos;
        for (int i = 8; i >= 0; --i) {
          digits[i] = static_cast<char>('0' + n % 10);
          n /= 10;
        }
        int keep = c.digits > 9 ? 9 : c.digits;
        if (c.elem == Elem::kFrac9) {
          while (keep > 0 && digits[keep - 1] == '0') --keep;
          if (keep == 0) break;
        }
        out.push_back(c.sep);
        out.append(digits, static_cast<size_t>(keep));
        break;
      }
    }
  }
}

std::string FormatLayout(WallTime t, const Zone& zone, std::string_view layout) {
  std::string out;
  FormatLayout(out, t, zone, layout);
  return out;
}

}  // namespace qx::domain
