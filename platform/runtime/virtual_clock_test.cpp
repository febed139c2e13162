#include "platform/runtime/virtual_clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/blocking.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/event.h"
#include "platform/runtime/poll.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/semaphore.h"
#include "platform/runtime/timer.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime {
namespace {

using namespace std::chrono_literals;

class VirtualClockTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { SetProcessors(GetParam()); }
};

// What fired, and when, relative to the start of the test body.
struct Firing {
  std::string what;
  Duration at;
  bool operator==(const Firing&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Firing& f) {
  return os << f.what << "@" << f.at.count() << "ns";
}

struct Log {
  std::mutex mu;
  std::vector<Firing> list;
  void Add(std::string what, Time t0) {
    std::lock_guard<std::mutex> lock(mu);
    list.push_back({std::move(what), Now() - t0});
  }
};

TEST_P(VirtualClockTest, SleepsAndTimersFireInOrderAtExactTimes) {
  VirtualClock clock;
  Log log;
  const Time t0 = Now();
  runtime::Run([&] {
    WaitGroup wg;
    struct Case {
      const char* what;
      Duration d;
    };
    // Given out of order, spread over the processors; two are due at the same time.
    const Case sleeps[] = {{"sleep 3s", 3s},
                           {"sleep 1ns", 1ns},
                           {"sleep 2h", 2h},
                           {"sleep 1s", 1s},
                           {"sleep 1500ms", 1500ms}};
    for (const Case& c : sleeps) {
      wg.Add();
      Spawn([&, c] {
        Sleep(c.d);
        log.Add(c.what, t0);
        wg.Done();
      });
    }
    wg.Add();
    Spawn([&] {
      SleepUntil(t0 + 2500ms);
      log.Add("until 2500ms", t0);
      wg.Done();
    });
    wg.Add();
    Timer after = AfterFunc(1500ms, [&] {
      log.Add("after 1500ms", t0);
      wg.Done();
    });
    Timer tick = NewTimer(10min);
    Result<Time> fired = tick.C().Recv(t0 + 11min);
    ASSERT_TRUE(fired.has_value());
    EXPECT_EQ(*fired - t0, 10min);  // the time sent is the time it fired
    log.Add("timer 10min", t0);
    Timer stopped = NewTimer(30min);
    EXPECT_TRUE(stopped.Stop());  // a stopped timer never moves time
    wg.Wait();
  });
  // Recorded in firing order: nothing ran ahead of an earlier timer. The two due at 1500 ms
  // may run in either order, so the comparison below sorts by name within one time.
  EXPECT_TRUE(std::is_sorted(log.list.begin(), log.list.end(),
                             [](const Firing& a, const Firing& b) { return a.at < b.at; }));
  std::vector<Firing> got = log.list;
  std::sort(got.begin(), got.end(), [](const Firing& a, const Firing& b) {
    return a.at != b.at ? a.at < b.at : a.what < b.what;
  });
  EXPECT_EQ(got, (std::vector<Firing>{{"sleep 1ns", 1ns},
                                      {"sleep 1s", 1s},
                                      {"after 1500ms", 1500ms},
                                      {"sleep 1500ms", 1500ms},
                                      {"until 2500ms", 2500ms},
                                      {"sleep 3s", 3s},
                                      {"timer 10min", 10min},
                                      {"sleep 2h", 2h}}));
  EXPECT_EQ(Now() - t0, 2h);
}

TEST_P(VirtualClockTest, ManyTimersStoppedAndResetFireOnlyAtTheirTimes) {
  // Hundreds of timers on one heap, a third stopped and some re-armed in an order unrelated
  // to their due times, so that timers leave the heap from every position: each one left
  // must fire once at its own exact time, and no stopped one at all.
  VirtualClock clock;
  constexpr int kTimers = 300;
  std::vector<Duration> fired_at(kTimers, Duration::min());
  std::vector<Duration> expected(kTimers, Duration::min());
  std::mutex mu;
  runtime::Run([&] {
    const Time t0 = Now();
    WaitGroup wg;
    wg.Add(kTimers);  // time stands still until this task waits: none fires before
    std::vector<Timer> timers;
    auto fire = [&](int i) {
      return [&, i] {
        {
          std::lock_guard<std::mutex> lock(mu);
          EXPECT_EQ(fired_at[i], Duration::min()) << "timer " << i << " fired twice";
          fired_at[i] = Now() - t0;
        }
        wg.Done();
      };
    };
    for (int i = 0; i < kTimers; ++i) {
      // Due times spread over a second, several shared by more than one timer.
      expected[i] = std::chrono::milliseconds(1 + (i * 7919) % 997 / 3);
      timers.push_back(AfterFunc(expected[i], fire(i)));
    }
    for (int k = 0; k < kTimers; ++k) {
      const int i = (k * 127) % kTimers;  // a walk through the timers in no order of time
      if (k % 3 == 0) {
        EXPECT_TRUE(timers[i].Stop()) << "timer " << i;
        expected[i] = Duration::min();
        wg.Done();
      } else if (k % 5 == 0) {
        expected[i] = std::chrono::milliseconds(1000 + (i * 31) % 500);
        EXPECT_TRUE(timers[i].Reset(expected[i])) << "timer " << i;
      }
    }
    wg.Wait();
    Sleep(2s);  // past every due time: a stopped timer would have fired by now
  });
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(fired_at, expected);
}

TEST_P(VirtualClockTest, TimedWaitsTimeOutExactly) {
  VirtualClock clock;
  runtime::Run([&] {
    const Time t0 = Now();
    Chan<int> ch(1);
    Result<int> got = ch.Recv(t0 + 3s);
    EXPECT_EQ(got.error(), kErrTimeout);
    EXPECT_EQ(Now() - t0, 3s);

    Event ev;
    EXPECT_FALSE(ev.Wait(Now() + 250ms));
    EXPECT_EQ(Now() - t0, 3250ms);

    Semaphore sem(0);
    EXPECT_FALSE(sem.Acquire(Now() + 1us));
    EXPECT_EQ(Now() - t0, 3250001us);

    // A value that comes before the deadline is received at its own time.
    Spawn([ch] {
      Sleep(40s);
      ch.Send(7);
    });
    got = ch.Recv(Now() + 1min);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 7);
    EXPECT_EQ(Now() - t0, 43250001us);
  });
}

TEST_P(VirtualClockTest, AdvanceStepsThroughEveryTimerInOrder) {
  VirtualClock clock;
  clock.SetAutoAdvance(false);
  runtime::Run([&] {
    const Time t0 = Now();
    std::atomic<int> ticks{0};
    std::vector<Duration> seen;  // written by the ticker only
    Event stop;
    Event done;
    Spawn([&] {
      while (!stop.IsSet()) {
        Sleep(1s);
        seen.push_back(Now() - t0);
        ticks.fetch_add(1);
      }
      done.Set();
    });
    Timer at_end = NewTimer(10s);
    clock.Advance(10s);
    EXPECT_EQ(Now() - t0, 10s);
    EXPECT_EQ(ticks.load(), 10);  // one per second, not one for the whole jump
    EXPECT_EQ(seen.back(), 10s);
    EXPECT_EQ(at_end.C().Len(), 1u);  // due exactly at the end: fired before Advance returned
    clock.Advance(999ms);
    EXPECT_EQ(ticks.load(), 10);
    stop.Set();
    clock.Advance(1ms);
    EXPECT_TRUE(done.Wait(Now()));
    EXPECT_EQ(seen.size(), 11u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], (i + 1) * 1s);
    // Without auto-advance nothing moves time on its own: a timed wait past the last
    // Advance only ends when another one comes.
    Spawn([&] { clock.Advance(5s); });
    Event never;
    EXPECT_FALSE(never.Wait(Now() + 5s));
    EXPECT_EQ(Now() - t0, 16s);
  });
}

TEST(VirtualClockPlainTest, AdvanceOutsideRunAndWallTime) {
  const WallTime wall = kVirtualWallStart + 90min;
  VirtualClock clock(wall);
  const Time t0 = Now();
  EXPECT_EQ(clock.Now(), t0);
  EXPECT_EQ(WallNow(), wall);
  clock.Advance(5s);
  clock.Advance(-1s);  // never backwards
  EXPECT_EQ(Now() - t0, 5s);
  EXPECT_EQ(WallNow(), wall + 5s);

  // A plain thread's timed wait ends when virtual time reaches its deadline.
  Event ev;
  std::atomic<bool> timed_out{false};
  std::thread waiter([&] { timed_out = !ev.Wait(t0 + 1h); });
  clock.Advance(1h);
  waiter.join();
  EXPECT_TRUE(timed_out);

  // Virtual time carries over into a Run and back.
  runtime::Run([&] {
    EXPECT_EQ(Now() - t0, 1h + 5s);
    Sleep(1s);
  });
  EXPECT_EQ(Now() - t0, 1h + 6s);
  EXPECT_THROW(VirtualClock second, Panic);
}

TEST(VirtualClockPlainTest, CannotBeInstalledDuringRun) {
  runtime::Run([] { EXPECT_THROW(VirtualClock inside, Panic); });
}

TEST_P(VirtualClockTest, RealSocketWaitHoldsTimeStill) {
  VirtualClock clock;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  runtime::Run([&] {
    const Time t0 = Now();
    Result<PollFd> a = PollFd::Open(fds[0]);
    ASSERT_TRUE(a.has_value());
    std::atomic<int> ticks{0};
    Spawn([&] {
      for (;;) {
        Sleep(1s);
        ticks.fetch_add(1);
      }
    });
    // The peer writes from outside the runtime, some real time later; meanwhile the ticker
    // must not have run virtual time away.
    std::thread writer([&] {
      std::this_thread::sleep_for(20ms);
      ASSERT_EQ(write(fds[1], "x", 1), 1);
    });
    char buf[8];
    Result<size_t> n = a->Read(buf, kNoDeadline);
    writer.join();
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(Now() - t0, 0s);
    EXPECT_EQ(ticks.load(), 0);

    // A read with a deadline does not hold time: it times out exactly at its deadline, and the
    // ticker ran up to it.
    n = a->Read(buf, Now() + 2500ms);
    EXPECT_EQ(n.error(), kErrTimeout);
    EXPECT_EQ(Now() - t0, 2500ms);
    EXPECT_EQ(ticks.load(), 2);

    // A call on a helper thread holds time too.
    int got = Blocking([] {
      std::this_thread::sleep_for(10ms);
      return 3;
    });
    EXPECT_EQ(got, 3);
    EXPECT_EQ(Now() - t0, 2500ms);
  });
  close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Processors, VirtualClockTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param);
                         });

}  // namespace
}  // namespace qx::runtime
