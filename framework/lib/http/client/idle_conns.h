// IdleConns: the idle keep-alive connections of one host, kept per processor thread.
//
// A connection's descriptor is registered with the processor that dialed it (its `home`), so
// an exchange on it costs least when it runs there: readiness then wakes the task directly,
// with no hand-over between threads. Each processor's connections have a list of their own
// (OwnedSlots), which that processor's thread changes without a lock or an atomic
// read-modify-write, so a steady stream of exchanges takes and returns connections without
// touching another thread's memory. Take prefers a connection of the caller's processor and
// only then takes one of another's. Take reads the lists' sizes without their locks, so it may
// miss a connection that moved between lists while it looked; TakeAny is the slower look that
// misses none. Within a list the strategy holds: kFIFO takes the
// connection released longest ago, kLIFO the one released last. With one processor this is
// exactly the plain FIFO or LIFO pool. The lists allocate only when they grow.
//
// Conn is a record with `int home` (a processor index) and `runtime::Time last_use` (the time
// of its release). Every call is safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/lib/http/client/owned_slots.h"
#include "framework/lib/http/client/ring.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"

namespace qx::http::detail {

template <class Conn>
class IdleConns {
 public:
  size_t Size() const {
    size_t n = 0;
    for (size_t i = 0; i < Lists::kSlots; ++i) n += SizeOf(i);
    return n;
  }

  // Adds a released connection to its home processor's list.
  void Put(Conn* c) {
    const size_t home = c->home > 0 ? static_cast<size_t>(c->home) % Lists::kSlots : 0;
    lists_.With(home, [c](Shard& s) {
      s.list.push_back(c);
      ++s.puts;
      s.Publish();
    });
  }

  // Takes a connection for the calling thread, or null when none is idle: one of its own
  // processor first, else the first found on the others (those of the running processors).
  Conn* Take(bool lifo) {
    const int caller = runtime::ProcessorIndex();
    const size_t own = caller > 0 ? static_cast<size_t>(caller) % Lists::kSlots : 0;
    if (SizeOf(own) != 0) {
      if (Conn* c = TakeFrom(caller, own, lifo)) return c;
    }
    const size_t n = std::min<size_t>(Lists::kSlots, std::max(1, runtime::Processors()));
    for (size_t i = 1; i < n; ++i) {
      const size_t slot = (own + i) % n;
      if (SizeOf(slot) == 0) continue;
      if (Conn* c = TakeFrom(caller, slot, lifo)) return c;
    }
    return nullptr;
  }

  // Takes a connection, or null only when at some moment of the call no list held one. Every
  // list is visited under its lock; when a connection was put into a list after that list was
  // visited, the lists are visited again. A connection moved from a list not yet visited to
  // one already visited is so never missed, as Take may miss it.
  Conn* TakeAny(bool lifo) {
    const int caller = runtime::ProcessorIndex();
    std::array<uint64_t, Lists::kSlots> puts{};
    for (;;) {
      for (size_t i = 0; i < Lists::kSlots; ++i) {
        Conn* c = lists_.WithAs(caller, i, [&](Shard& s) -> Conn* {
          puts[i] = s.puts;
          return PopFrom(s, lifo);
        });
        if (c != nullptr) return c;
      }
      // Every list was empty when visited; unless one was put into since, all were empty
      // together at the end of the visits.
      bool put_since = false;
      for (size_t i = 0; i < Lists::kSlots && !put_since; ++i) {
        put_since = lists_.WithAs(caller, i, [&](Shard& s) { return s.puts != puts[i]; });
      }
      if (!put_since) return nullptr;
    }
  }

  // Moves every connection released before `oldest` into `out`, and returns the release
  // time of the oldest connection left (runtime::Time::max() when none is left).
  runtime::Time TakeExpired(runtime::Time oldest, std::vector<Conn*>& out) {
    runtime::Time left = runtime::Time::max();
    for (size_t i = 0; i < Lists::kSlots; ++i) {
      if (SizeOf(i) == 0) continue;
      lists_.With(i, [&](Shard& s) {
        while (!s.list.empty() && s.list.front()->last_use < oldest) {
          out.push_back(s.list.front());
          s.list.pop_front();
        }
        s.Publish();
        if (!s.list.empty() && s.list.front()->last_use < left) left = s.list.front()->last_use;
      });
    }
    return left;
  }

  // Removes every connection into `out`.
  void TakeAll(std::vector<Conn*>& out) {
    for (size_t i = 0; i < Lists::kSlots; ++i) {
      if (SizeOf(i) == 0) continue;
      lists_.With(i, [&](Shard& s) {
        for (size_t k = 0; k < s.list.size(); ++k) out.push_back(s.list[k]);
        s.list.clear();
        s.Publish();
      });
    }
  }

 private:
  struct Shard {
    Ring<Conn*> list;             // oldest release first
    std::atomic<size_t> size{0};  // list.size(), readable without With
    uint64_t puts = 0;            // connections ever put into the list, read under With only
    // Written only inside With, so a plain store: no read-modify-write.
    void Publish() { size.store(list.size(), std::memory_order_relaxed); }
  };
  using Lists = OwnedSlots<Shard>;

  size_t SizeOf(size_t slot) const {
    return lists_.Peek(slot).size.load(std::memory_order_relaxed);
  }

  Conn* TakeFrom(int caller, size_t slot, bool lifo) {
    return lists_.WithAs(caller, slot, [lifo](Shard& s) { return PopFrom(s, lifo); });
  }

  static Conn* PopFrom(Shard& s, bool lifo) {
    if (s.list.empty()) return nullptr;
    Conn* c;
    if (lifo) {
      c = s.list.back();
      s.list.pop_back();
    } else {
      c = s.list.front();
      s.list.pop_front();
    }
    s.Publish();
    return c;
  }

  Lists lists_;
};

}  // namespace qx::http::detail
