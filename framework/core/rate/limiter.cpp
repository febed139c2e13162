#include "framework/core/rate/limiter.h"

#include <algorithm>
#include <limits>

namespace qx::rate {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t SaturatingMul(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > kMax / b ? kMax : a * b;
}

}  // namespace

Limiter::Limiter(std::chrono::nanoseconds event_interval, int burst)
    : interval_ns_(event_interval.count()),
      burst_(burst),
      tolerance_ns_(SaturatingMul(event_interval.count(), burst)),
      tat_(std::numeric_limits<int64_t>::min()) {}

double Limiter::Limit() const {
  if (Unlimited()) return std::numeric_limits<double>::infinity();
  return 1e9 / static_cast<double>(interval_ns_);
}

bool Limiter::AllowNAt(int64_t now_ns, int n) {
  if (Unlimited()) return true;
  if (n <= 0) return true;
  if (n > burst_) return false;
  const int64_t cost = SaturatingMul(interval_ns_, n);
  int64_t tat = tat_.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t base = std::max(tat, now_ns);
    // The bucket would be full again at `next`; refuse when that is further away than a
    // full bucket's worth of tokens.
    if (base > kMax - cost) return false;
    const int64_t next = base + cost;
    if (next - now_ns > tolerance_ns_) return false;
    if (tat_.compare_exchange_weak(tat, next, std::memory_order_relaxed)) return true;
  }
}

int64_t Limiter::ReserveAt(int64_t now_ns) {
  if (Unlimited()) return now_ns;
  if (burst_ < 1) return kNever;
  int64_t tat = tat_.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t base = std::max(tat, now_ns);
    if (base > kMax - interval_ns_) return kNever;
    const int64_t next = base + interval_ns_;
    // As in AllowNAt: the token is there once `next` is no more than a full bucket away.
    const int64_t due = std::max(now_ns, next - tolerance_ns_);
    if (tat_.compare_exchange_weak(tat, next, std::memory_order_relaxed)) return due;
  }
}

void Limiter::CancelAt(int64_t due_ns, int64_t now_ns) {
  if (Unlimited() || due_ns == kNever || due_ns <= now_ns) return;
  tat_.fetch_sub(interval_ns_, std::memory_order_relaxed);
}

}  // namespace qx::rate
