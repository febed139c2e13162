#include "loader/run_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "platform/runtime/wait_group.h"

namespace qx::loader {
namespace {

// A connection that counts its closes.
class CountingConn final : public net::Conn {
 public:
  explicit CountingConn(int* closes) : closes_(closes) {}
  Result<size_t> Read(std::span<char>) override { return size_t{0}; }
  using net::Conn::Write;
  Result<size_t> Write(std::span<const char> data) override { return data.size(); }
  Error Close() override {
    ++*closes_;
    return Error();
  }
  Error SetReadDeadline(net::Time) override { return Error(); }
  Error SetWriteDeadline(net::Time) override { return Error(); }
  net::Addr LocalAddr() const override { return {}; }
  net::Addr RemoteAddr() const override { return {}; }

 private:
  int* closes_;
};

// Cancelling closes the connections that are still alive, whichever of the others (the
// first dialed, one between, the last) went away before, and then refuses new dials.
TEST(RunStopTest, CancelClosesTheLiveConnectionsOnly) {
  RunStop stop;
  std::vector<int> closes(5, 0);
  size_t dialed = 0;
  http::DialFunc dial = stop.Tracked([&](std::string_view) -> Result<std::unique_ptr<net::Conn>> {
    return std::unique_ptr<net::Conn>(std::make_unique<CountingConn>(&closes[dialed++]));
  });
  std::vector<std::unique_ptr<net::Conn>> conns;
  for (int i = 0; i < 5; ++i) {
    Result<std::unique_ptr<net::Conn>> c = dial("127.0.0.1:1");
    ASSERT_TRUE(c.has_value());
    conns.push_back(std::move(*c));
  }
  conns[0].reset();
  conns[2].reset();
  conns[4].reset();
  stop.CancelExchanges();
  EXPECT_EQ(closes, (std::vector<int>{0, 1, 0, 1, 0}));
  EXPECT_TRUE(stop.Cancelled());

  Result<std::unique_ptr<net::Conn>> late = dial("127.0.0.1:1");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), kErrExchangeCancelled);
  EXPECT_EQ(dialed, 5u);
  // The connections closed by the cancel leave the run's set as the others did.
  conns.clear();
}

// An interrupt ends the waits of workers on every processor thread and of a plain thread at
// once, long before their deadlines; a deadline alone ends a wait with false, and a wait
// begun after the interrupt returns at once.
TEST(RunStopTest, InterruptEndsTheWaitsOnEveryThread) {
  using namespace std::chrono_literals;
  runtime::VirtualClock clock;
  runtime::SetProcessors(4);
  RunStop stop;
  std::mutex mu;
  std::set<int> processors;
  std::vector<runtime::Duration> woke;
  runtime::Run([&] {
    const runtime::Time t0 = runtime::Now();
    EXPECT_FALSE(stop.WaitInterrupt(t0 + 5ms));
    EXPECT_EQ(runtime::Now() - t0, 5ms);
    runtime::WaitGroup wg;
    auto wait = [&] {
      const bool interrupted = stop.WaitInterrupt(t0 + 1h);
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_TRUE(interrupted);
      processors.insert(runtime::ProcessorIndex());
      woke.push_back(runtime::Now() - t0);
    };
    for (int i = 0; i < 8; ++i) {
      wg.Add();
      runtime::Spawn([&] {
        wait();
        wg.Done();
      });
    }
    std::thread plain(wait);
    runtime::Sleep(1s);  // time moves only once every worker waits
    stop.Interrupt();
    wg.Wait();
    plain.join();
    EXPECT_TRUE(stop.WaitInterrupt(t0 + 1h));
    EXPECT_EQ(runtime::Now() - t0, 1s + 5ms);
  });
  runtime::SetProcessors(0);
  EXPECT_EQ(processors, (std::set<int>{-1, 0, 1, 2, 3}));
  EXPECT_EQ(woke, std::vector<runtime::Duration>(9, 1s + 5ms));
}

// The longest answer counts from the start; the answers only once they are watched.
TEST(RunStopTest, AnswersAreCountedOnceWatched) {
  using std::chrono::milliseconds;
  RunStop stop;
  stop.Answered(milliseconds(30));
  stop.Answered(milliseconds(1700));
  stop.Answered(milliseconds(5));
  EXPECT_EQ(stop.Answers(), 0u);
  EXPECT_EQ(stop.LongestAnswer(), milliseconds(1700));
  stop.WatchAnswers();
  stop.Answered(milliseconds(2));
  stop.Answered(milliseconds(1800));
  EXPECT_EQ(stop.Answers(), 2u);
  EXPECT_EQ(stop.LongestAnswer(), milliseconds(1800));
}

}  // namespace
}  // namespace qx::loader
