#include "framework/lib/http/client/idle_conns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "framework/lib/http/client/ring.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"

namespace qx::http::detail {
namespace {

using ::qx::testing::InRuntime;
using namespace std::chrono_literals;

struct FakeConn {
  int id = 0;
  int home = 0;
  runtime::Time last_use{};
};

// Runs fn on a task of processor `proc` (tasks are placed round-robin).
template <class F>
void OnProcessor(int proc, F&& fn) {
  bool ran = false;
  while (!ran) {
    runtime::WaitGroup wg;
    wg.Add();
    runtime::Spawn([&] {
      if (runtime::ProcessorIndex() == proc) {
        fn();
        ran = true;
      }
      wg.Done();
    });
    wg.Wait();
  }
}

TEST(IdleConnsTest, OneProcessorIsAPlainFifoOrLifoPool) {
  const runtime::Time t0 = runtime::Now();
  for (const bool lifo : {false, true}) {
    IdleConns<FakeConn> idle;
    std::vector<FakeConn> conns(3);
    for (int i = 0; i < 3; ++i) {
      conns[i] = FakeConn{i, 0, t0 + i * 1s};
      idle.Put(&conns[i]);
    }
    EXPECT_EQ(idle.Size(), 3u);
    const std::vector<int> want = lifo ? std::vector<int>{2, 1, 0} : std::vector<int>{0, 1, 2};
    for (int id : want) {
      FakeConn* c = idle.Take(lifo);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->id, id) << (lifo ? "lifo" : "fifo");
    }
    EXPECT_EQ(idle.Take(lifo), nullptr);
    EXPECT_EQ(idle.Size(), 0u);
  }
}

TEST(IdleConnsTest, TakesTheCallersProcessorsConnectionFirstThenAnothers) {
  runtime::SetProcessors(2);
  const runtime::Time t0 = runtime::Now();
  IdleConns<FakeConn> idle;
  FakeConn old0{1, 0, t0}, new0{2, 0, t0 + 2s}, on1{3, 1, t0 + 1s};
  idle.Put(&old0);
  idle.Put(&new0);
  idle.Put(&on1);
  std::vector<int> got;
  InRuntime([&] {
    OnProcessor(1, [&] {
      for (FakeConn* c; (c = idle.Take(false)) != nullptr;) got.push_back(c->id);
    });
  });
  // Its own first, though released after old0; then processor 0's, oldest first.
  EXPECT_EQ(got, (std::vector<int>{3, 1, 2}));
  runtime::SetProcessors(0);
}

TEST(IdleConnsTest, TakeExpiredLeavesTheYoungAndTellsTheOldestLeft) {
  const runtime::Time t0 = runtime::Now();
  IdleConns<FakeConn> idle;
  FakeConn a{1, 0, t0}, b{2, 3, t0 + 1s}, c{3, 0, t0 + 5s}, d{4, 3, t0 + 7s};
  for (FakeConn* x : {&a, &b, &c, &d}) idle.Put(x);
  std::vector<FakeConn*> out;
  EXPECT_EQ(idle.TakeExpired(t0 + 2s, out), t0 + 5s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(idle.Size(), 2u);
  EXPECT_EQ(idle.TakeExpired(t0 + 10s, out), runtime::Time::max());
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(idle.Size(), 0u);
}

// Processor tasks take and return connections on their own lists and on others' (a
// connection goes back to its home's list), while a thread off the runtime empties and
// refills every list: no connection is ever held twice, and none is lost.
TEST(IdleConnsTest, OwnersAndVisitorsNeverShareAConnection) {
  constexpr int kConns = 24, kProcs = 4, kTasks = 12, kRounds = 3000;
  struct Tracked {
    int home = 0;
    runtime::Time last_use{};
    std::atomic<int> holders{0};
  };
  std::vector<Tracked> conns(kConns);
  IdleConns<Tracked> idle;
  for (int i = 0; i < kConns; ++i) {
    conns[i].home = i % kProcs;
    idle.Put(&conns[i]);
  }
  std::atomic<int> doubles{0};
  auto hold = [&](Tracked* c) {
    if (c->holders.fetch_add(1) != 0) doubles.fetch_add(1);
  };
  auto release = [&](Tracked* c) {
    c->holders.fetch_sub(1);
    c->last_use = runtime::Now();
    idle.Put(c);
  };
  std::atomic<bool> stop{false};
  std::thread visitor([&] {
    std::vector<Tracked*> out;
    for (int round = 0; !stop.load(); ++round) {
      if (round % 2 == 0) {
        idle.TakeAll(out);
      } else {
        idle.TakeExpired(runtime::Now(), out);
      }
      for (Tracked* c : out) hold(c);
      for (Tracked* c : out) release(c);
      out.clear();
      std::this_thread::yield();
    }
  });
  InRuntime(
      [&] {
        runtime::WaitGroup wg;
        for (int t = 0; t < kTasks; ++t) {
          wg.Add();
          runtime::Spawn([&, lifo = t % 2 == 1] {
            for (int r = 0; r < kRounds; ++r) {
              Tracked* c = idle.Take(lifo);
              if (c == nullptr) {
                runtime::Yield();
                continue;
              }
              hold(c);
              runtime::Yield();
              release(c);
            }
            wg.Done();
          });
        }
        wg.Wait();
      },
      kProcs);
  stop.store(true);
  visitor.join();
  EXPECT_EQ(doubles.load(), 0);
  std::vector<Tracked*> all;
  idle.TakeAll(all);
  ASSERT_EQ(all.size(), size_t{kConns});
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  for (const Tracked& c : conns) EXPECT_EQ(c.holders.load(), 0);
}

// As many tasks as connections on a few processors, the connections dialed by two of them:
// each task returns its connection to its home's list and takes one again at once, so at
// every moment at least one is idle, and TakeAny must find it however the connections move
// between the lists (the third processor's tasks always take from another's list).
TEST(IdleConnsTest, TakeAnyFindsAConnectionWheneverOneIsIdle) {
  constexpr int kConns = 32, kProcs = 3, kRounds = 4000, kRuns = 5;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<FakeConn> conns(kConns);
    IdleConns<FakeConn> idle;
    for (int i = 0; i < kConns; ++i) {
      conns[i] = FakeConn{i, i % 2, {}};
      idle.Put(&conns[i]);
    }
    std::atomic<int> misses{0};
    InRuntime(
        [&] {
          runtime::WaitGroup wg;
          for (int t = 0; t < kConns; ++t) {
            wg.Add();
            runtime::Spawn([&, lifo = t % 2 == 1] {
              FakeConn* held = nullptr;
              for (int r = 0; r < kRounds; ++r) {
                if (held != nullptr) idle.Put(held);
                held = idle.TakeAny(lifo);
                if (held == nullptr) misses.fetch_add(1);
                if (r % 8 == 0) runtime::Yield();
              }
              if (held != nullptr) idle.Put(held);
              wg.Done();
            });
          }
          wg.Wait();
        },
        kProcs);
    ASSERT_EQ(misses.load(), 0) << "run " << run;
    EXPECT_EQ(idle.Size(), size_t{kConns});
  }
}

// A release time whose comparison holds its caller until the gate opens, so that the idle
// cleaner stays inside one list's section for as long as the test needs.
struct GatedTime {
  runtime::Time t{};
  std::atomic<bool>* inside = nullptr;
  std::atomic<bool>* open = nullptr;
  operator runtime::Time() const { return t; }
  friend bool operator<(const GatedTime& g, runtime::Time other) {
    if (g.inside != nullptr) {
      g.inside->store(true);
      while (!g.open->load()) std::this_thread::yield();
    }
    return g.t < other;
  }
};
struct GatedConn {
  int home = 0;
  GatedTime last_use;
};

// The interleaving that made a pool at its limit fail a request: a taker on processor 0 finds
// its own list empty and moves on to list 1, where it waits while the cleaner takes list 1's
// only connection; meanwhile a connection is released into list 0. It was idle the whole time
// the taker waited, and the taker must come back with it.
TEST(IdleConnsTest, TakeAnyFindsAConnectionReleasedWhereItHadLookedAlready) {
  std::atomic<bool> inside{false}, open{false}, taking{false};
  IdleConns<GatedConn> idle;
  GatedConn released{0, {}};
  GatedConn expiring{1, {runtime::Now(), &inside, &open}};
  idle.Put(&expiring);
  GatedConn* got = nullptr;
  InRuntime(
      [&] {
        std::thread cleaner([&] {
          std::vector<GatedConn*> out;
          (void)idle.TakeExpired(runtime::Time::max(), out);
        });
        while (!inside.load()) std::this_thread::yield();
        std::thread releaser([&] {
          while (!taking.load()) std::this_thread::yield();
          // Time for the taker to reach list 1. Were it slower, it would find the released
          // connection on its first look, and the test would show nothing, never fail.
          std::this_thread::sleep_for(100ms);
          idle.Put(&released);
          open.store(true);
        });
        OnProcessor(0, [&] {
          taking.store(true);
          got = idle.TakeAny(false);
        });
        releaser.join();
        cleaner.join();
      },
      2);
  EXPECT_EQ(got, &released);
  EXPECT_EQ(idle.Size(), 0u);
}

// The ring against std::deque through growth and wrap-around, at both ends.
TEST(RingTest, BehavesAsADequeAcrossGrowthAndWrapAround) {
  Ring<int> ring;
  std::deque<int> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = rng() % 9;
    // Pushes win slightly, so the size wanders up through several growths.
    if (op < 5 || model.empty()) {
      ring.push_back(step);
      model.push_back(step);
    } else if (op < 7) {
      ring.pop_front();
      model.pop_front();
    } else {
      ring.pop_back();
      model.pop_back();
    }
    ASSERT_EQ(ring.size(), model.size());
    if (!model.empty()) {
      ASSERT_EQ(ring.front(), model.front()) << step;
      ASSERT_EQ(ring.back(), model.back()) << step;
    }
  }
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(ring[i], model[i]);
  ring.clear();
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace qx::http::detail
