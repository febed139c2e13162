// A token-bucket rate limiter.
//
// The bucket holds `burst` tokens, starts full and refills continuously at one token per
// `event_interval`. An event is allowed when a token is there to take. An interval of zero or
// less means an unlimited rate: every event is allowed.
//
// A caller that would rather wait than be refused reserves its token instead: Reserve takes
// the next token whether or not it is there yet and gives the time it is due, so a waiter
// sleeps until then instead of asking again and again; one that stops waiting before that
// time gives the token back with Cancel.
//
// The state is one atomic "theoretical arrival time", so Allow is lock-free (one load and one
// compare-and-swap when it succeeds) and safe for any number of tasks at once. Allow reads the
// runtime's clock (runtime::Now), so tests move it with a VirtualClock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/runtime/time.h"

namespace qx::rate {

class Limiter {
 public:
  // The runtime's monotonic time in nanoseconds, the clock of AllowAt.
  static int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::Now().time_since_epoch())
        .count();
  }

  Limiter(std::chrono::nanoseconds event_interval, int burst);
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // Takes one token now; false when the bucket is empty.
  bool Allow() { return AllowAt(NowNanos()); }
  // Takes one token at the given time (on the clock of NowNanos).
  bool AllowAt(int64_t now_ns) { return AllowNAt(now_ns, 1); }
  // Takes n tokens at once, or none; n larger than the burst is never allowed (unless the
  // rate is unlimited).
  bool AllowNAt(int64_t now_ns, int n);

  // Takes the next token at now_ns (on the clock of NowNanos) and gives the time it is due:
  // now_ns when it is there already, the moment Allow would have succeeded otherwise (each
  // reservation after the last one due an interval later). kNever when no token can ever be
  // had (a burst below 1).
  int64_t ReserveAt(int64_t now_ns);
  // Gives back a token reserved for `due_ns` that is not due yet at now_ns (a later
  // reservation is then due one interval sooner); a token due already is spent.
  void CancelAt(int64_t due_ns, int64_t now_ns);
  static constexpr int64_t kNever = INT64_MAX;

  bool Unlimited() const { return interval_ns_ <= 0; }
  // Events per second; +infinity when unlimited.
  double Limit() const;
  int Burst() const { return burst_; }
  std::chrono::nanoseconds EventInterval() const { return std::chrono::nanoseconds(interval_ns_); }

 private:
  const int64_t interval_ns_;
  const int burst_;
  const int64_t tolerance_ns_;  // burst * interval, saturated
  // The time at which the bucket would be full again; starts "long ago" so the bucket is full.
  std::atomic<int64_t> tat_;
};

}  // namespace qx::rate
