#include "platform/runtime/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime {
namespace {

using namespace std::chrono_literals;

class ChanTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessors(4); }
};

TEST_F(ChanTest, BufferedKeepsOrderAndTryFormsDoNotWait) {
  runtime::Run([] {
    Chan<int> ch(3);
    EXPECT_EQ(ch.TryRecv().error(), kErrWouldBlock);
    EXPECT_TRUE(ch.TrySend(1));
    EXPECT_TRUE(ch.Send(2));
    EXPECT_TRUE(ch.TrySend(3));
    EXPECT_FALSE(ch.TrySend(4));  // full
    EXPECT_EQ(ch.Len(), 3u);
    // A blocked sender's value goes behind the buffered ones.
    Spawn([ch] { ch.Send(5); });
    Sleep(2ms);
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) got.push_back(*ch.Recv());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 5}));
  });
}

TEST_F(ChanTest, UnbufferedHandsOverDirectly) {
  runtime::Run([] {
    Chan<std::unique_ptr<int>> ch;                       // move-only values
    EXPECT_FALSE(ch.TrySend(std::make_unique<int>(1)));  // no receiver waiting
    Spawn([ch] {
      for (int i = 0; i < 100; ++i) ch.Send(std::make_unique<int>(i));
      ch.Close();
    });
    int expect = 0;
    while (std::optional<std::unique_ptr<int>> v = ch.Recv()) EXPECT_EQ(**v, expect++);
    EXPECT_EQ(expect, 100);
  });
}

TEST_F(ChanTest, CloseDrainsThenReportsAndWakesEveryone) {
  runtime::Run([] {
    Chan<int> ch(2);
    ch.Send(7);
    ch.Close();
    ch.Close();  // again: nothing
    EXPECT_FALSE(ch.Send(8));
    EXPECT_FALSE(ch.TrySend(8));
    EXPECT_EQ(*ch.Recv(), 7);  // buffered values survive the close
    EXPECT_EQ(ch.Recv(), std::nullopt);
    EXPECT_EQ(ch.Recv(Now() + 1s).error(), kErrChanClosed);
    EXPECT_EQ(ch.TryRecv().error(), kErrChanClosed);

    // Waiting receivers and senders on other processors are woken by Close.
    Chan<int> u;
    std::atomic<int> receivers_done{0}, senders_failed{0};
    WaitGroup wg;
    for (int i = 0; i < 8; ++i) {
      wg.Add(2);
      Spawn([&, u] {
        if (u.Recv(Now() + 10s).error() == kErrChanClosed) receivers_done.fetch_add(1);
        wg.Done();
      });
      Chan<int> full(1);
      full.Send(0);
      Spawn([&, full] {
        if (!full.Send(1)) senders_failed.fetch_add(1);
        wg.Done();
      });
      Spawn([full] {
        Sleep(5ms);
        full.Close();
      });
    }
    Sleep(5ms);
    u.Close();
    wg.Wait();
    EXPECT_EQ(receivers_done.load(), 8);
    EXPECT_EQ(senders_failed.load(), 8);
  });
}

TEST_F(ChanTest, RecvDeadlineExpiresOrIsBeatenByASend) {
  runtime::Run([] {
    Chan<int> ch;
    Time start = Now();
    EXPECT_EQ(ch.Recv(start + 20ms).error(), kErrTimeout);
    EXPECT_GE(Now() - start, 20ms);
    EXPECT_EQ(ch.Recv(Now() - 1ms).error(), kErrTimeout);  // passed already
    Spawn([ch] {
      Sleep(2ms);
      ch.Send(42);
    });
    Result<int> v = ch.Recv(Now() + 10s);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 42);
    // After a timed-out receive the channel still works: the waiter left the queue.
    EXPECT_FALSE(ch.TrySend(1));
  });
}

TEST_F(ChanTest, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 8, kPerProducer = 5000, kConsumers = 8;
  std::atomic<int64_t> sum{0};
  runtime::Run([&] {
    Chan<int> ch(16);
    WaitGroup producers, consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.Add();
      Spawn([&, ch] {
        while (std::optional<int> v = ch.Recv()) sum.fetch_add(*v);
        consumers.Done();
      });
    }
    for (int p = 0; p < kProducers; ++p) {
      producers.Add();
      Spawn([&, ch] {
        for (int i = 1; i <= kPerProducer; ++i) ch.Send(i);
        producers.Done();
      });
    }
    producers.Wait();
    ch.Close();
    consumers.Wait();
  });
  EXPECT_EQ(sum.load(), int64_t{kProducers} * kPerProducer * (kPerProducer + 1) / 2);
}

}  // namespace
}  // namespace qx::runtime
