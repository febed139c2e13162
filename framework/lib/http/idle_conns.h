// IdleConns: the idle keep-alive connections of one host, kept per processor thread.
//
// A connection's descriptor is registered with the processor that dialed it (its `home`), so
// an exchange on it costs least when it runs there: readiness then wakes the task directly,
// with no hand-over between threads. Each processor's connections have a list and a lock of
// their own, so a steady stream of exchanges takes and returns connections without touching
// another thread's memory. Take prefers a connection of the caller's processor and only then
// takes one of another's. Within a list the strategy holds: kFIFO takes the connection released
// longest ago, kLIFO the one released last. With one processor this is exactly the plain FIFO
// or LIFO pool.
//
// Conn is a record with `int home` (a processor index) and `runtime::Time last_use` (the time
// of its release). Every call is safe from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/runtime/per_processor.h"
#include "platform/runtime/time.h"

namespace qx::http::detail {

template <class Conn>
class IdleConns {
 public:
  size_t Size() const {
    size_t n = 0;
    shards_.ForEach([&n](const Shard& s) { n += s.size.load(std::memory_order_relaxed); });
    return n;
  }

  // Adds a released connection to its home processor's list.
  void Put(Conn* c) {
    Shard& s = shards_.Slot(c->home > 0 ? static_cast<size_t>(c->home) : 0);
    std::lock_guard<std::mutex> lock(s.mu);
    s.list.push_back(c);
    s.size.store(s.list.size(), std::memory_order_relaxed);
  }

  // Takes a connection for the calling thread, or null when none is idle: one of its own
  // processor first, else the first found on the others (those of the running processors).
  Conn* Take(bool lifo) {
    using Slots = runtime::PerProcessor<Shard>;
    const size_t own = Slots::Index();
    if (Shard& s = shards_.Slot(own); s.size.load(std::memory_order_relaxed) != 0) {
      if (Conn* c = TakeFrom(s, lifo)) return c;
    }
    const size_t n = std::min<size_t>(Slots::kSlots, std::max(1, runtime::Processors()));
    for (size_t i = 1; i < n; ++i) {
      Shard& s = shards_.Slot((own + i) % n);
      if (s.size.load(std::memory_order_relaxed) == 0) continue;
      if (Conn* c = TakeFrom(s, lifo)) return c;
    }
    return nullptr;
  }

  // Moves every connection released before `oldest` into `out`, and returns the release
  // time of the oldest connection left (runtime::Time::max() when none is left).
  runtime::Time TakeExpired(runtime::Time oldest, std::vector<Conn*>& out) {
    runtime::Time left = runtime::Time::max();
    shards_.ForEach([&](Shard& s) {
      std::lock_guard<std::mutex> lock(s.mu);
      while (!s.list.empty() && s.list.front()->last_use < oldest) {
        out.push_back(s.list.front());
        s.list.pop_front();
      }
      s.size.store(s.list.size(), std::memory_order_relaxed);
      if (!s.list.empty() && s.list.front()->last_use < left) left = s.list.front()->last_use;
    });
    return left;
  }

  // Removes every connection into `out`.
  void TakeAll(std::vector<Conn*>& out) {
    shards_.ForEach([&](Shard& s) {
      std::lock_guard<std::mutex> lock(s.mu);
      out.insert(out.end(), s.list.begin(), s.list.end());
      s.list.clear();
      s.size.store(0, std::memory_order_relaxed);
    });
  }

 private:
  struct Shard {
    std::mutex mu;
    std::deque<Conn*> list;       // oldest release first
    std::atomic<size_t> size{0};  // list.size(), readable without the lock
  };

  Conn* TakeFrom(Shard& s, bool lifo) {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.list.empty()) return nullptr;
    Conn* c;
    if (lifo) {
      c = s.list.back();
      s.list.pop_back();
    } else {
      c = s.list.front();
      s.list.pop_front();
    }
    s.size.store(s.list.size(), std::memory_order_relaxed);
    return c;
  }

  runtime::PerProcessor<Shard> shards_;
};

}  // namespace qx::http::detail
