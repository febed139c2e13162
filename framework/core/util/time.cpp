#include "framework/core/util/time.h"

#include <cctz/civil_time.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "framework/core/errors/errors.h"
#include "framework/lib/conftree/parse/duration.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::util {

std::string FormatTime(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; floor to the second that holds t.
  if (Time(std::chrono::system_clock::from_time_t(secs)) > t) --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string Time::String() const {
  using std::chrono::floor;
  using std::chrono::seconds;
  auto secs_point = floor<seconds>(tp_);
  std::time_t secs = Clock::to_time_t(secs_point);
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(tp_ - secs_point).count();
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (nanos > 0) {
    char frac[32];
    std::snprintf(frac, sizeof(frac), ".%09lld", static_cast<long long>(nanos));
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += "Z";
  return out;
}

std::string Time::MarshalJSON() const { return "\"" + String() + "\""; }

Result<Time> Time::Parse(std::string_view text) {
  auto bad = [&] { return errors::Errorf("parsing time %q as RFC 3339", text); };
  auto digits = [&](size_t at, size_t count, int* out) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!digits(0, 4, &y) || text.size() < 19 || text[4] != '-' || !digits(5, 2, &mo) ||
      text[7] != '-' || !digits(8, 2, &d) || (text[10] != 'T' && text[10] != 't') ||
      !digits(11, 2, &h) || text[13] != ':' || !digits(14, 2, &mi) || text[16] != ':' ||
      !digits(17, 2, &s)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return bad();
  // A day the month lacks (February 30) would be carried into the next month.
  if (cctz::civil_day(y, mo, d).day() != d) return bad();
  size_t at = 19;
  int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    size_t start = ++at;
    int64_t scale = 100000000;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (at == start) return bad();
  }
  int offset = 0;
  std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!digits(at + 1, 2, &oh) || !digits(at + 4, 2, &om) || oh > 23 || om > 59) return bad();
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  // The clock counts nanoseconds from 1970 in 64 bits (late 1677 to early 2262). A moment
  // outside that, such as the year-1 time other systems write for "no time", is held at the
  // first or last whole second the clock holds: converted as it is, it would wrap into an
  // unrelated time.
  int64_t total = 0;
  if (__builtin_mul_overflow(secs, int64_t{1000000000}, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    using std::chrono::seconds;
    return Time(secs < 0 ? std::chrono::ceil<seconds>(Clock::time_point::min())
                         : std::chrono::floor<seconds>(Clock::time_point::max()));
  }
  return Time(std::chrono::duration_cast<duration>(std::chrono::nanoseconds(total)));
}

Error Time::UnmarshalJSON(std::string_view json) {
  if (json == "null") return Error();
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
    return errors::Errorf("Time.UnmarshalJSON: input is not a JSON string");
  }
  QX_ASSIGN_OR_RETURN(Time t, Parse(json.substr(1, json.size() - 2)));
  *this = t;
  return Error();
}

Result<Duration> ParseDuration(std::string_view text) {
  // The configuration tree's exact parser; only the texts of its errors differ here.
  Result<std::chrono::nanoseconds> d = conftree::parse::ParseDuration(text);
  if (!d) return errors::New("time: " + std::string(d.error().Message()));
  return std::chrono::duration_cast<Duration>(*d);
}

Duration GetDurationOrDefault(std::string_view s, Duration def) {
  // The parse error is dropped: the tree's parser makes it without the call stack that
  // ParseDuration's error takes (and that taking maps the unwind tables at every start).
  Result<std::chrono::nanoseconds> d = conftree::parse::ParseDuration(s);
  return d ? std::chrono::duration_cast<Duration>(*d) : def;
}

namespace {

// The shared clock: nanoseconds since 1970-01-01 UTC, 0 while unset.
std::atomic<int64_t> g_low_precision_nanos{0};
std::once_flag g_refresh_started;

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::WallNow().time_since_epoch())
      .count();
}

void StartRefresh() {
  std::call_once(g_refresh_started, [] {
    // A thread of its own rather than a runtime task: the clock must keep running outside
    // and across runs of the task runtime. It only stores and sleeps, for the rest of the
    // process.
    std::thread([] {
      log::Debugf("refresh low precision time in background");
      for (;;) {
        g_low_precision_nanos.store(NowNanos(), std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }).detach();
  });
}

}  // namespace

Time GetLowPrecisionCurrentTime() {
  int64_t v = g_low_precision_nanos.load(std::memory_order_relaxed);
  if (v > 0) return Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(v)));
  StartRefresh();
  return runtime::WallNow();
}

}  // namespace qx::util
