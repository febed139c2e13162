#include "framework/lib/http/idle_conns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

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

}  // namespace
}  // namespace qx::http::detail
