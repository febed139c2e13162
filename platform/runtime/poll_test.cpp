#include "platform/runtime/poll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/runtime/errors.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait.h"
#include "tests/testing/matchers.h"

namespace qx::runtime {
namespace {

using namespace std::chrono_literals;
using ::qx::testing::IsOk;

class PollTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessors(2); }
  // A connected pair of non-blocking stream sockets.
  static std::pair<PollFd, PollFd> Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Result<PollFd> a = PollFd::Open(fds[0]);
    Result<PollFd> b = PollFd::Open(fds[1]);
    EXPECT_TRUE(a && b);
    return {std::move(*a), std::move(*b)};
  }
};

TEST_F(PollTest, ReadHitsItsDeadline) {
  runtime::Run([] {
    auto [a, b] = Pair();
    char buf[16];
    Time start = Now();
    Result<size_t> n = a.Read(buf, start + 30ms);
    EXPECT_EQ(n.error(), kErrTimeout);
    EXPECT_TRUE(IsTimeout(n.error()));
    EXPECT_GE(Now() - start, 30ms);
    EXPECT_LT(Now() - start, 2s);
    // The descriptor still works after a timeout.
    ASSERT_TRUE(b.Write(std::string_view("hi"), kNoDeadline));
    n = a.Read(buf, Now() + 2s);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "hi");
  });
}

TEST_F(PollTest, RoundClockIsSharedWithinARoundAndRenewedByTheScheduler) {
  const Time outside = RoundNow();
  EXPECT_LE(outside, Now());
  EXPECT_GE(RoundNow(), outside);  // off the runtime it is the clock itself
  runtime::Run([] {
    const Time first = RoundNow();
    EXPECT_LE(first, Now());
    EXPECT_EQ(RoundNow(), first);  // nothing ran between: the same round
    const Time before_park = Now();
    // Parks on a timer: the processor's next round reads the clock anew, so the task resumes
    // with a reading no older than its due time. (A due time already passed does not park,
    // so that is tried again, a bounded number of times.)
    for (int i = 0; i < 1000 && RoundNow() <= before_park; ++i) {
      SleepUntil(Now() + std::chrono::microseconds(1));
    }
    const Time after = RoundNow();
    EXPECT_GT(after, before_park);
    EXPECT_LE(after, Now());
  });
}

TEST_F(PollTest, EndOfStreamThatCameWithTheLastDataIsReadAtOnce) {
  runtime::Run([] {
    auto [a, b] = Pair();
    char buf[16];
    // The reader parks first, so that one edge reports both the data and the peer's end.
    Result<size_t> n = a.Read(buf, Now() + 20ms);
    ASSERT_EQ(n.error(), kErrTimeout);
    int raw = b.fd();
    ASSERT_TRUE(b.Write(std::string_view("last"), kNoDeadline));
    ::shutdown(raw, SHUT_WR);
    SleepUntil(Now() + 20ms);
    n = a.Read(buf, Now() + 2s);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "last");
    // The short read drained the data; the end of the stream must not wait for an edge
    // that already came.
    const Time start = Now();
    n = a.Read(buf, Now() + 2s);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_LT(Now() - start, 1s);
  });
}

// A read that brings bytes and comes back short found the descriptor empty after them: that
// is known until the processor next looks at the kernel, and not after a read that filled
// the buffer, one that got the end of the stream, or a Close.
TEST_F(PollTest, EmptinessIsKnownOnlyWithinTheRoundOfTheReadThatFoundIt) {
  runtime::Run([] {
    auto [a, b] = Pair();
    char buf[4];
    auto read = [&a, &buf] {
      Result<size_t> n = a.Read(buf, Now() + 2s);
      return n ? std::string(buf, *n) : std::string("error");
    };
    EXPECT_FALSE(a.KnownEmpty());  // nothing read yet
    ASSERT_TRUE(b.Write(std::string_view("hi"), kNoDeadline));
    EXPECT_EQ(read(), "hi");
    EXPECT_TRUE(a.KnownEmpty());
    {
      // The task waits for input that only the kernel reports, so its processor looks at the
      // kernel before it resumes (a timer of a sleep may come due first on a busy machine,
      // and then nothing looks).
      auto [c, d] = Pair();
      std::thread writer([fd = d.fd()] {
        std::this_thread::sleep_for(1ms);
        EXPECT_EQ(::write(fd, "x", 1), 1);
      });
      char one[1];
      Result<size_t> got = c.Read(one, Now() + 5s);
      writer.join();
      EXPECT_TRUE(got && *got == 1);
    }
    EXPECT_FALSE(a.KnownEmpty());

    ASSERT_TRUE(b.Write(std::string_view("abcdef"), kNoDeadline));
    EXPECT_EQ(read(), "abcd");
    EXPECT_FALSE(a.KnownEmpty());  // a full buffer tells nothing of what follows
    EXPECT_EQ(read(), "ef");
    EXPECT_TRUE(a.KnownEmpty());
    EXPECT_THAT(b.Close(), IsOk());
    EXPECT_EQ(read(), "");
    EXPECT_FALSE(a.KnownEmpty());  // the end of the stream waits to be read

    auto [c, d] = Pair();
    ASSERT_TRUE(d.Write(std::string_view("x"), kNoDeadline));
    Result<size_t> n = c.Read(buf, Now() + 2s);
    ASSERT_TRUE(n);
    EXPECT_TRUE(c.KnownEmpty());
    EXPECT_THAT(c.Close(), IsOk());
    EXPECT_FALSE(c.KnownEmpty());
  });
}

// InputPending tells what waits without taking it or waiting for it, from a task (through the
// ring under io_uring) and from a plain thread alike.
TEST_F(PollTest, InputPendingTellsWhatWaitsWithoutTakingIt) {
  runtime::Run([] {
    auto check = [](const char* what, bool want, PollFd& fd) {
      EXPECT_EQ(fd.InputPending(), want) << what << ", task";
      bool on_thread = !want;
      std::thread([&] { on_thread = fd.InputPending(); }).join();
      EXPECT_EQ(on_thread, want) << what << ", plain thread";
    };
    auto [a, b] = Pair();
    const Time start = Now();
    check("nothing", false, a);
    EXPECT_LT(Now() - start, 1s);  // nothing waited for
    ASSERT_TRUE(b.Write(std::string_view("ab"), kNoDeadline));
    check("bytes", true, a);
    char buf[4];
    Result<size_t> n = a.Read(buf, Now() + 2s);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "ab");  // nothing taken
    Sleep(1ms);                             // not known empty: asked again
    check("all read", false, a);
    EXPECT_THAT(b.Close(), IsOk());
    check("the end", true, a);
    EXPECT_THAT(a.Close(), IsOk());
    check("closed here", true, a);
  });
}

TEST_F(PollTest, ParkedReaderIsWokenByDataFromAnotherProcessor) {
  runtime::Run([] {
    auto [a, b] = Pair();
    // Many round trips: each read finds nothing, parks, and is woken by the peer's write.
    PollFd* pb = &b;
    Event done;
    Spawn([pb, &done] {
      char buf[8];
      for (;;) {
        Result<size_t> n = pb->Read(buf, Now() + 5s);
        if (!n || *n == 0) break;
        if (!pb->Write(std::span<const char>(buf, *n), Now() + 5s)) break;
      }
      done.Set();
    });
    char buf[8];
    for (int i = 0; i < 500; ++i) {
      std::string msg = std::to_string(i);
      ASSERT_TRUE(a.Write(std::span<const char>(msg.data(), msg.size()), Now() + 5s));
      Result<size_t> n = a.Read(buf, Now() + 5s);
      ASSERT_TRUE(n) << n.error().Message();
      ASSERT_EQ(std::string(buf, *n), msg);
    }
    EXPECT_THAT(a.Close(), IsOk());
    EXPECT_TRUE(done.Wait(Now() + 5s));
  });
}

TEST_F(PollTest, CloseWakesAParkedReader) {
  runtime::Run([] {
    auto [a, b] = Pair();
    PollFd* pa = &a;
    Event started, finished;
    Error got;
    Spawn([&] {
      started.Set();
      char buf[8];
      got = pa->Read(buf, kNoDeadline).error();
      finished.Set();
    });
    started.Wait();
    Sleep(5ms);
    ASSERT_THAT(a.Close(), IsOk());
    EXPECT_TRUE(finished.Wait(Now() + 5s));
    EXPECT_EQ(got, kErrClosed);
    EXPECT_EQ(a.Close(), kErrClosed);
    char buf[8];
    EXPECT_EQ(a.Read(buf, kNoDeadline).error(), kErrClosed);
    // The peer sees the end of the stream.
    Result<size_t> n = b.Read(buf, Now() + 5s);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
  });
}

TEST_F(PollTest, WriteWaitsForRoomAndTimesOutWhenThePeerNeverReads) {
  runtime::Run([] {
    auto [a, b] = Pair();
    std::string big(1 << 20, 'x');
    Result<size_t> n = a.Write(std::span<const char>(big.data(), big.size()), Now() + 50ms);
    EXPECT_EQ(n.error(), kErrTimeout);
  });
}

TEST_F(PollTest, LargeWriteArrivesWholeThroughManyPartialSends) {
  runtime::Run([] {
    auto [a, b] = Pair();
    std::string big(4 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4093);
    PollFd* pa = &a;
    Result<size_t> wrote = size_t{0};
    Event done;
    Spawn([&] {
      wrote = pa->Write(std::span<const char>(big.data(), big.size()), Now() + 20s);
      done.Set();
    });
    std::string got;
    char buf[1000];
    while (got.size() < big.size()) {
      Result<size_t> n = b.Read(buf, Now() + 20s);
      ASSERT_TRUE(n && *n > 0) << (n ? "end of stream" : n.error().Message());
      got.append(buf, *n);
    }
    ASSERT_TRUE(done.Wait(Now() + 5s));
    ASSERT_TRUE(wrote) << wrote.error().Message();
    EXPECT_EQ(*wrote, big.size());
    EXPECT_TRUE(got == big);
  });
}

TEST_F(PollTest, CloseWakesAParkedWriter) {
  runtime::Run([] {
    auto [a, b] = Pair();
    PollFd* pa = &a;
    std::string big(1 << 20, 'x');  // more than the socket holds: the writer waits
    Event finished;
    Result<size_t> got = size_t{0};
    Spawn([&] {
      got = pa->Write(std::span<const char>(big.data(), big.size()), kNoDeadline);
      finished.Set();
    });
    Sleep(5ms);
    ASSERT_THAT(a.Close(), IsOk());
    ASSERT_TRUE(finished.Wait(Now() + 5s));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kErrClosed);
    // The descriptor is closed for real: the peer reads what was sent, then the end.
    char buf[4096];
    for (;;) {
      Result<size_t> n = b.Read(buf, Now() + 5s);
      ASSERT_TRUE(n) << n.error().Message();
      if (*n == 0) break;
    }
  });
}

TEST_F(PollTest, DescriptorWhoseWaitTimedOutClosesForReal) {
  // A backend that polls on request must withdraw the request of a wait that ended without
  // it: a pending request would keep the socket open after Close.
  runtime::Run([] {
    auto [a, b] = Pair();
    char buf[8];
    ASSERT_EQ(a.Read(buf, Now() + 10ms).error(), kErrTimeout);
    ASSERT_EQ(a.WaitRead(Now() + 10ms), kErrTimeout);
    ASSERT_THAT(a.Close(), IsOk());
    Result<size_t> n = b.Read(buf, Now() + 5s);
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(*n, 0u);
  });
}

TEST_F(PollTest, ReadPastItsDeadlineReturnsWhatIsThere) {
  // Polling a descriptor with a deadline of now must see data that arrived since the last
  // read drained it, whether or not the backend reported it unasked.
  runtime::Run([] {
    auto [a, b] = Pair();
    char buf[8];
    ASSERT_EQ(a.Read(buf, Now()).error(), kErrTimeout);
    for (const char* msg : {"one", "two"}) {
      ASSERT_TRUE(b.Write(std::string_view(msg), kNoDeadline));
      Result<size_t> n = a.Read(buf, Now());
      ASSERT_TRUE(n) << n.error().Message();
      EXPECT_EQ(std::string(buf, *n), msg);
      EXPECT_EQ(a.Read(buf, Now()).error(), kErrTimeout);
    }
  });
}

TEST_F(PollTest, PlainThreadWaitsOnADescriptor) {
  runtime::Run([] {
    auto [a, b] = Pair();
    PollFd* pa = &a;
    std::string got;
    Error err;
    Event done;
    // Off the processors: the wait goes to the descriptor's home processor.
    std::thread reader([&] {
      char buf[8];
      Result<size_t> n = pa->Read(buf, Now() + 5s);
      if (n) got.assign(buf, *n);
      err = n ? Error() : n.error();
      done.Set();
    });
    Sleep(10ms);
    ASSERT_TRUE(b.Write(std::string_view("ping"), Now() + 5s));
    EXPECT_TRUE(done.Wait(Now() + 5s));
    reader.join();
    EXPECT_THAT(err, IsOk());
    EXPECT_EQ(got, "ping");
  });
}

TEST_F(PollTest, ReadsThatRaceTheirDeadlinesLoseAndRepeatNoByte) {
  // The writer pauses longer than the reader's deadlines, so many reads end by their deadline
  // while a receive may be in flight; bytes that land as it is cancelled must still be
  // returned, once, in order.
  runtime::Run([] {
    auto [a, b] = Pair();
    std::string sent;
    for (int k = 0; k < 3000; ++k) sent += static_cast<char>('a' + k % 23);
    PollFd* pb = &b;
    Event written;
    Spawn([&] {
      size_t off = 0;
      for (int k = 0; off < sent.size(); ++k) {
        const size_t len = std::min<size_t>(sent.size() - off, k % 7 + 1);
        ASSERT_TRUE(pb->Write(std::span<const char>(sent.data() + off, len), Now() + 5s));
        off += len;
        if (k % 3 == 0) SleepUntil(Now() + 50us);
      }
      ::shutdown(pb->fd(), SHUT_WR);
      written.Set();
    });
    std::string got;
    int timeouts = 0;
    const Time give_up = Now() + 20s;
    char buf[5];
    while (Now() < give_up) {
      Result<size_t> n = a.Read(buf, Now() + 20us);
      if (!n) {
        ASSERT_EQ(n.error(), kErrTimeout);
        ++timeouts;
        continue;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_TRUE(written.Wait(Now() + 5s));
    EXPECT_EQ(got, sent);
    EXPECT_GT(timeouts, 0);
  });
}

TEST_F(PollTest, ParkedReaderGetsThePeersLastBytesThenTheEnd) {
  runtime::Run([] {
    auto [a, b] = Pair();
    PollFd* pa = &a;
    std::string got;
    Event done;
    Spawn([&] {
      char buf[16];
      for (;;) {
        Result<size_t> n = pa->Read(buf, Now() + 5s);
        if (!n || *n == 0) break;
        got.append(buf, *n);
      }
      done.Set();
    });
    Sleep(5ms);  // let the reader park with its receive in flight
    ASSERT_TRUE(b.Write(std::string_view("bye"), kNoDeadline));
    ASSERT_THAT(b.Close(), IsOk());
    ASSERT_TRUE(done.Wait(Now() + 5s));
    EXPECT_EQ(got, "bye");
  });
}

TEST_F(PollTest, RecycledDescriptorsNeverSeeAnEarlierOwnersRead) {
  // Each round ends a parked read by Close or by its deadline, then the descriptor records are
  // reused by the next pair: an earlier owner's completion must not reach the new one.
  runtime::Run([] {
    for (int i = 0; i < 300; ++i) {
      auto [a, b] = Pair();
      PollFd* pa = &a;
      Event done;
      Error err;
      const bool by_close = i % 2 == 0;
      Spawn([&] {
        char buf[8];
        Result<size_t> n = pa->Read(buf, by_close ? kNoDeadline : Now() + 1ms);
        err = n ? Error() : n.error();
        done.Set();
      });
      Yield();
      if (by_close) {
        ASSERT_THAT(a.Close(), IsOk());
      }
      ASSERT_TRUE(done.Wait(Now() + 5s)) << i;
      ASSERT_EQ(err, by_close ? kErrClosed : kErrTimeout) << i;
      auto [c, d] = Pair();
      const std::string msg = "m" + std::to_string(i);
      ASSERT_TRUE(d.Write(std::span<const char>(msg.data(), msg.size()), Now() + 5s));
      char buf[8];
      Result<size_t> n = c.Read(buf, Now() + 5s);
      ASSERT_TRUE(n) << n.error().Message();
      ASSERT_EQ(std::string(buf, *n), msg);
    }
  });
}

TEST_F(PollTest, PlainThreadReadTimesOutAndThenReads) {
  runtime::Run([] {
    auto [a, b] = Pair();
    PollFd* pa = &a;
    Event timed_out, done;
    Error first;
    std::string got;
    std::thread reader([&] {
      char buf[8];
      first = pa->Read(buf, Now() + 10ms).error();
      timed_out.Set();
      Result<size_t> n = pa->Read(buf, Now() + 5s);
      if (n) got.assign(buf, *n);
      done.Set();
    });
    EXPECT_TRUE(timed_out.Wait(Now() + 5s));
    ASSERT_TRUE(b.Write(std::string_view("pong"), Now() + 5s));
    EXPECT_TRUE(done.Wait(Now() + 5s));
    reader.join();
    EXPECT_EQ(first, kErrTimeout);
    EXPECT_EQ(got, "pong");
  });
}

TEST_F(PollTest, RunEndsWhileATaskReads) {
  // The end of Run unwinds the reader only after the kernel has let go of its buffer, and
  // the descriptor closes on the way out.
  bool started = false, returned = false;
  runtime::Run([&] {
    Event parked;
    Spawn([&] {
      auto [a, b] = Pair();
      started = true;
      parked.Set();
      char buf[8];
      IgnoreError(a.Read(buf, kNoDeadline).error());  // never returns: the Run ends
      returned = true;
    });
    parked.Wait();
    Yield();
  });
  EXPECT_TRUE(started);
  EXPECT_FALSE(returned);
}

TEST_F(PollTest, WriteFromATimerOutsideAnyTaskCompletesAtOnce) {
  // A timer's function runs on a processor's thread between tasks: its write must not wait for
  // a completion that only that processor's next round would reap.
  runtime::Run([] {
    auto [a, b] = Pair();
    struct Ctx {
      PollFd* fd;
      Result<size_t> wrote = size_t{0};
      Event done;
    } ctx{&b};
    detail::TimerNode timer;
    timer.when = Now();
    timer.arg = &ctx;
    timer.proc = detail::HomeProcessor();
    timer.fn = [](detail::TimerNode* t) {
      auto* c = static_cast<Ctx*>(t->arg);
      c->wrote = c->fd->Write(std::string_view("tick"), kNoDeadline);
      c->done.Set();
    };
    detail::AddTimer(&timer);
    ASSERT_TRUE(ctx.done.Wait(Now() + 5s));
    ASSERT_TRUE(ctx.wrote) << ctx.wrote.error().Message();
    char buf[8];
    Result<size_t> n = a.Read(buf, Now() + 5s);
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(std::string(buf, *n), "tick");
  });
}

TEST(NetpollerTest, SettingChoosesTheBackendOfTheNextRun) {
  const Netpoller before = CurrentNetpoller();
  struct Case {
    Netpoller set;
    bool any;  // kAuto: either, by what the kernel offers
    Netpoller want;
  } cases[] = {
      {Netpoller::kEpoll, false, Netpoller::kEpoll},
      {Netpoller::kIoUring, false, Netpoller::kIoUring},
      {Netpoller::kAuto, true, Netpoller::kEpoll},
  };
  for (const Case& c : cases) {
    SetNetpoller(c.set);
    Netpoller got = Netpoller::kAuto;
    try {
      runtime::Run([&] { got = CurrentNetpoller(); });
    } catch (const Panic& p) {
      // Only a required io_uring may be refused, by a kernel without it.
      EXPECT_EQ(c.set, Netpoller::kIoUring) << p.message();
      continue;
    }
    if (c.any) {
      EXPECT_NE(got, Netpoller::kAuto);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  SetNetpoller(before);
  EXPECT_EQ(ParseNetpoller("io_uring"), Netpoller::kIoUring);
  EXPECT_EQ(ParseNetpoller("epoll"), Netpoller::kEpoll);
  EXPECT_EQ(ParseNetpoller("kqueue"), std::nullopt);
}

}  // namespace
}  // namespace qx::runtime
