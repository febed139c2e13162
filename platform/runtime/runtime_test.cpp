#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/runtime/blocking.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/event.h"
#include "platform/runtime/signal_hub.h"
#include "platform/runtime/timer.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime {
namespace {

using namespace std::chrono_literals;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessors(4);
    SetPanicPolicy(PanicPolicy::kExit);
    SetPanicReporter(nullptr);
  }
};

TEST_F(RuntimeTest, RunReturnsWhatMainReturnsAndCanBeRepeated) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runtime::Run([i] { return i * 10; }), i * 10);
  }
  const Error boom = NewError("boom");
  EXPECT_EQ(runtime::Run([&] { return boom; }), boom);
  bool ran = false;
  runtime::Run([&] { ran = InTask(); });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(Running());
  EXPECT_THROW(Spawn([] {}), Panic);
}

// By default a Run starts one processor thread per core the process may run on, not per core
// of the machine: started under taskset on one core, it runs one.
TEST_F(RuntimeTest, TheDefaultIsOneProcessorPerUsableCore) {
  // On a thread of its own, whose affinity the test may narrow without touching the others.
  std::thread([] {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableCores(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCores(), 1);
    SetProcessors(0);
    EXPECT_EQ(Processors(), 1);
    EXPECT_EQ(runtime::Run([] { return Processors(); }), 1);
  }).join();
}

TEST_F(RuntimeTest, ManyTasksSpreadOverProcessors) {
  constexpr int kTasks = 20000;
  std::atomic<int> done{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  runtime::Run([&] {
    WaitGroup wg;
    for (int i = 0; i < kTasks; ++i) {
      wg.Add();
      Spawn([&] {
        Yield();
        {
          std::lock_guard<std::mutex> lock(mu);
          threads.insert(std::this_thread::get_id());
        }
        done.fetch_add(1);
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(threads.size(), 4u);
}

TEST_F(RuntimeTest, CrossProcessorWakeupsUnderLoad) {
  // Pairs of tasks bounce a token over unbuffered channels; with round-robin placement the
  // two ends of a pair sit on different processors.
  constexpr int kPairs = 64;
  constexpr int kRounds = 2000;
  std::atomic<int64_t> total{0};
  runtime::Run([&] {
    WaitGroup wg;
    for (int p = 0; p < kPairs; ++p) {
      Chan<int> ping, pong;
      wg.Add(2);
      Spawn([&, ping, pong]() mutable {
        for (int i = 0; i < kRounds; ++i) {
          ping.Send(i);
          total.fetch_add(*pong.Recv());
        }
        wg.Done();
      });
      Spawn([&, ping, pong]() mutable {
        for (int i = 0; i < kRounds; ++i) pong.Send(*ping.Recv() + 1);
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_EQ(total.load(), int64_t{kPairs} * kRounds * (kRounds + 1) / 2);
}

TEST_F(RuntimeTest, SleepWaitsAndLetsOthersRun) {
  SetProcessors(1);
  runtime::Run([] {
    std::atomic<int> ticks{0};
    Spawn([&] {
      while (ticks.load() < 5) {
        ticks.fetch_add(1);
        Sleep(2ms);
      }
    });
    Time start = Now();
    Sleep(50ms);
    Duration took = Now() - start;
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(ticks.load(), 5);
  });
}

TEST_F(RuntimeTest, TasksAliveWhenMainReturnsAreUnwound) {
  struct Flag {
    std::atomic<int>* n;
    ~Flag() { n->fetch_add(1); }
  };
  std::atomic<int> unwound{0};
  runtime::Run([&] {
    Chan<int> never;
    WaitGroup started;  // every task is inside its wait before main returns
    for (int i = 0; i < 10; ++i) {
      started.Add(3);
      Spawn([&, never]() mutable {
        Flag f{&unwound};
        started.Done();
        never.Recv();
        ADD_FAILURE() << "Recv returned";
      });
      Spawn([&] {
        Flag f{&unwound};
        started.Done();
        Sleep(1h);
      });
      Spawn([&] {
        Flag f{&unwound};
        started.Done();
        for (;;) Yield();
      });
    }
    started.Wait();
  });
  EXPECT_EQ(unwound.load(), 30);
}

TEST_F(RuntimeTest, PanicInTaskGoesToThePolicy) {
  SetPanicPolicy(PanicPolicy::kContinue);
  std::mutex mu;
  std::vector<std::string> reports;
  SetPanicReporter([&](const Panic& p) {
    std::lock_guard<std::mutex> lock(mu);
    reports.push_back(p.message());
  });
  int after = runtime::Run([&] {
    Event done;
    Spawn([] { throw Panic("worker broke"); });
    Spawn([] { throw std::runtime_error("not a panic"); });
    Spawn([&] {
      // Wait for both reports (bounded), not for a fixed pause: on a busy host the
      // failing tasks may not have run within any short sleep.
      for (int i = 0; i < 5000; ++i) {
        {
          std::lock_guard<std::mutex> lock(mu);
          if (reports.size() >= 2) break;
        }
        Sleep(1ms);
      }
      done.Set();
    });
    done.Wait();
    return 7;
  });
  EXPECT_EQ(after, 7);
  ASSERT_EQ(reports.size(), 2u);
  std::set<std::string> got(reports.begin(), reports.end());
  EXPECT_TRUE(got.count("worker broke"));
  EXPECT_TRUE(got.count("uncaught exception: not a panic"));
}

TEST_F(RuntimeTest, PanicInMainIsRethrownByRun) {
  try {
    runtime::Run([] {
      Spawn([] { Sleep(1h); });
      throw Panic("main broke");
    });
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "main broke");
  }
}

TEST(RuntimeDeathTest, PanicEndsTheProcessByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetProcessors(2);
        SetPanicPolicy(PanicPolicy::kExit);
        runtime::Run([] {
          Spawn([] { throw Panic("fatal one"); });
          Sleep(10s);
        });
      },
      ::testing::ExitedWithCode(2), "panic: fatal one");
}

TEST_F(RuntimeTest, BlockingRunsOffTheProcessor) {
  SetProcessors(1);
  runtime::Run([] {
    std::atomic<int> progress{0};
    std::atomic<bool> stop{false};
    Spawn([&] {
      while (!stop.load()) {
        progress.fetch_add(1);
        Sleep(1ms);
      }
    });
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id helper = Blocking([&] {
      std::this_thread::sleep_for(60ms);  // blocks a thread, not the processor
      return std::this_thread::get_id();
    });
    EXPECT_NE(helper, caller);
    EXPECT_GT(progress.load(), 5);
    EXPECT_THROW(Blocking([] { throw std::runtime_error("x"); }), std::runtime_error);
    stop.store(true);
  });
}

TEST_F(RuntimeTest, TimersFireStopAndReset) {
  runtime::Run([] {
    Event fired;
    Timer t = AfterFunc(5ms, [&] { fired.Set(); });
    EXPECT_TRUE(fired.Wait(Now() + 2s));
    EXPECT_FALSE(t.Stop());  // fired already

    std::atomic<bool> ran{false};
    Timer s = AfterFunc(20ms, [&] { ran.store(true); });
    EXPECT_TRUE(s.Stop());
    EXPECT_FALSE(s.Stop());
    Sleep(40ms);
    EXPECT_FALSE(ran.load());

    // Reset of a pending timer moves it; the channel form delivers the time.
    Timer c = NewTimer(1h);
    EXPECT_TRUE(c.Reset(5ms));
    Time start = Now();
    Result<Time> when = c.C().Recv(Now() + 2s);
    ASSERT_TRUE(when);
    EXPECT_GE(*when, start);
    EXPECT_FALSE(c.Stop());
    // Reset after firing arms it again; stop-and-drain leaves the channel empty.
    EXPECT_FALSE(c.Reset(1h));
    if (!c.Stop()) (void)c.C().TryRecv();
    EXPECT_EQ(c.C().TryRecv().error(), kErrWouldBlock);
  });
}

TEST_F(RuntimeTest, SignalsReachSubscribers) {
  runtime::Run([] {
    Chan<int> ch(1);
    Subscribe(ch, {SIGTERM});
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    Result<int> sig = ch.Recv(Now() + 5s);
    ASSERT_TRUE(sig) << sig.error().Message();
    EXPECT_EQ(*sig, SIGTERM);
    Unsubscribe(ch);
  });
}

}  // namespace
}  // namespace qx::runtime
