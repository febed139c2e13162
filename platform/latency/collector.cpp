#include "platform/latency/collector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace qx::latency {

Collector::Collector(size_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity),
      slots_(capacity_ > std::numeric_limits<size_t>::max() / sizeof(int64_t)
                 ? nullptr
                 : static_cast<int64_t*>(std::calloc(capacity_, sizeof(int64_t)))) {
  if (slots_ == nullptr) throw std::bad_alloc();
}

size_t Collector::Kept() const {
  const uint64_t e = Events();
  return e < capacity_ ? static_cast<size_t>(e) : capacity_;
}

std::vector<int64_t> Collector::Sorted() const {
  const size_t n = Kept();
  std::vector<int64_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = std::atomic_ref<int64_t>(slots_[i]).load(std::memory_order_relaxed);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The integer part of n * q + 0.5: the rank of the q-quantile.
size_t Rank(size_t n, double q) { return static_cast<size_t>(static_cast<double>(n) * q + 0.5); }

int64_t MeanOf(std::span<const int64_t> s) {
  int64_t sum = 0;
  for (int64_t v : s) sum += v;
  return sum / static_cast<int64_t>(s.size());
}

}  // namespace

Summary Summarize(std::span<const int64_t> s, uint64_t events, Duration wall) {
  Summary out;
  out.events = events;
  if (wall.count() > 0) {
    out.rate = static_cast<double>(events) / std::chrono::duration<double>(wall).count();
  }
  const size_t n = s.size();
  out.samples = n;
  if (n == 0) return out;

  int64_t sum = 0;
  double reciprocals = 0;
  bool zero = false;
  for (int64_t v : s) {
    sum += v;
    if (v == 0) {
      zero = true;
    } else {
      reciprocals += 1.0 / static_cast<double>(v);
    }
  }
  out.cumulative = Duration(sum);
  out.avg = Duration(sum / static_cast<int64_t>(n));
  // A zero sample makes the sum of reciprocals infinite, so the harmonic mean is 0. The
  // quotient is cut to whole nanoseconds after a relative nudge of 1e-12, so that rounding
  // in the reciprocals cannot cut an exact mean (one sample of 7000 ns) down to 6999 ns.
  out.hmean =
      zero ? Duration(0)
           : Duration(static_cast<int64_t>(static_cast<double>(n) / reciprocals * (1 + 1e-12)));
  out.p50 = Duration(s[n / 2]);
  out.p75 = Duration(s[Rank(n, 0.75) - 1]);
  out.p95 = Duration(s[Rank(n, 0.95) - 1]);
  out.p99 = Duration(s[Rank(n, 0.99) - 1]);
  out.p999 = Duration(s[Rank(n, 0.999) - 1]);

  const size_t long_from = Rank(n, 0.95);
  out.long5 = Duration(n - long_from < 2 ? s[n - 1] : MeanOf(s.subspan(long_from)));
  const size_t short_to = Rank(n, 0.05);
  out.short5 = Duration(short_to < 2 ? s[0] : MeanOf(s.first(short_to)));

  out.min = Duration(s[0]);
  out.max = Duration(s[n - 1]);
  out.range = out.max - out.min;
  const double avg = static_cast<double>(out.avg.count());
  double squares = 0;
  for (int64_t v : s) {
    const double d = avg - static_cast<double>(v);
    squares += d * d;
  }
  out.stddev = Duration(static_cast<int64_t>(std::sqrt(squares / static_cast<double>(n))));
  return out;
}

std::vector<Bin> Histogram(std::span<const int64_t> s, int bins) {
  std::vector<Bin> out;
  if (s.empty() || bins < 1) return out;
  const int64_t min = s.front();
  const int64_t max = s.back();
  const int64_t width = (max - min) / bins;
  // Bin k (from 0) ends at min + (k + 1) * width, the last one at the largest sample; a sample
  // above the current bin goes to the first later bin that holds it, so that every sample is
  // counted in the bin its label names, and the bins passed over stay out.
  int index = 0;
  Bin cur{Duration(min), Duration(index + 1 >= bins ? max : min + width), 0};
  for (int64_t v : s) {
    if (v > cur.upper.count()) {
      out.push_back(cur);
      Bin next = cur;
      while (v > next.upper.count()) {
        ++index;
        next.lower = next.upper + Duration(1);
        next.upper = index + 1 >= bins ? Duration(max) : next.upper + Duration(width);
      }
      cur = Bin{next.lower, next.upper, 0};
    }
    ++cur.count;
  }
  out.push_back(cur);
  return out;
}

}  // namespace qx::latency
