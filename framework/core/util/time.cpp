#include "framework/core/util/time.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::util {

std::string FormatTime(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; floor to the second that holds t.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

Result<Duration> ParseDuration(std::string_view text) {
  auto invalid = [&] { return format::Errorf("time: invalid duration %q", text); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  // Accumulate in long double nanoseconds; checked against the int64 range at the end.
  long double total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    long double v = 0;
    bool digits = false;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    if (!digits) return invalid();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(0, u);
    if (unit.empty()) return format::Errorf("time: missing unit in duration %q", text);
    long double mult;
    if (unit == "ns") {
      mult = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      mult = 1e3L;
    } else if (unit == "ms") {
      mult = 1e6L;
    } else if (unit == "s") {
      mult = 1e9L;
    } else if (unit == "m") {
      mult = 60e9L;
    } else if (unit == "h") {
      mult = 3600e9L;
    } else {
      return format::Errorf("time: unknown unit %q in duration %q", unit, text);
    }
    total += v * mult;
    if (total > 9223372036854775807.0L) return invalid();
    s.remove_prefix(u);
  }
  int64_t ns = static_cast<int64_t>(total);
  return Duration(neg ? -ns : ns);
}

Duration GetDurationOrDefault(std::string_view s, Duration def) {
  Result<Duration> d = ParseDuration(s);
  return d ? *d : def;
}

namespace {

// The shared clock: nanoseconds since 1970-01-01 UTC, 0 while unset.
std::atomic<int64_t> g_low_precision_nanos{0};
std::once_flag g_refresh_started;

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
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
  return std::chrono::system_clock::now();
}

}  // namespace qx::util
