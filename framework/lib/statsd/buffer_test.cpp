#include "framework/lib/statsd/buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/lib/statsd/test_collectors.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/matchers.h"

namespace qx::statsd {
namespace {

using namespace std::chrono_literals;
using ::qx::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::TcpCollector;
using testing::UdpCollector;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Every test drives time itself: ticks happen exactly where the test advances the clock.
class StatsdBufferTest : public ::testing::Test {
 protected:
  StatsdBufferTest() { clock_.SetAutoAdvance(false); }
  template <class F>
  void InRun(F&& body) {
    runtime::Run([&] { body(); });
  }
  runtime::VirtualClock clock_;
};

// Counts the dials and can make connections whose writes fail after a number of packets.
struct DialCounter {
  std::atomic<int> dials{0};
  int fail_after_writes = -1;  // for the next connection only; -1: never

  class FailingConn final : public net::Conn {
   public:
    FailingConn(std::unique_ptr<net::Conn> inner, int writes_left)
        : inner_(std::move(inner)), left_(writes_left) {}
    Result<size_t> Read(std::span<char> buf) override { return inner_->Read(buf); }
    using net::Conn::Write;
    Result<size_t> Write(std::span<const char> data) override {
      if (left_-- <= 0) return NewError("write: connection reset by test");
      return inner_->Write(data);
    }
    Error Close() override { return inner_->Close(); }
    Error SetReadDeadline(runtime::Time t) override { return inner_->SetReadDeadline(t); }
    Error SetWriteDeadline(runtime::Time t) override { return inner_->SetWriteDeadline(t); }
    net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
    net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }

   private:
    std::unique_ptr<net::Conn> inner_;
    int left_;
  };

  Dialer Make() {
    return [this](const net::Addr& addr, Protocol p,
                  runtime::Time deadline) -> Result<std::unique_ptr<net::Conn>> {
      ++dials;
      QX_ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> c, DialCollector(addr, p, deadline));
      if (fail_after_writes < 0) return c;
      const int n = std::exchange(fail_after_writes, -1);
      return std::unique_ptr<net::Conn>(std::make_unique<FailingConn>(std::move(c), n));
    };
  }
};

TEST_F(StatsdBufferTest, MergesAnIntervalIntoOneSetOfLines) {
  InRun([&] {
    UdpCollector collector;
    DialCounter counter;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "app.", counter.Make());
    StatsdBuffer buffer(1s, 0, client);
    EXPECT_EQ(buffer.buffer_size(), kDefaultBufferSize);

    // An empty interval opens no socket and sends nothing.
    clock_.Advance(1s);
    EXPECT_EQ(counter.dials, 0);
    EXPECT_THAT(collector.Datagrams(), IsEmpty());

    for (int64_t t : {10, 30, 20}) {
      buffer.Timing("request.duration", t);
      buffer.Incr("request.total", 1);
    }
    buffer.Incr("request.200", 2);
    buffer.Incr("request.zero", 0);
    buffer.Decr("request.200", 1);
    buffer.Gauge("g", 5);
    buffer.Gauge("g", 7);
    buffer.Absolute("a", 1);
    buffer.Absolute("a", 2);
    clock_.Advance(1s);
    EXPECT_THAT(
        collector.Lines(11),
        UnorderedElementsAre("app.request.duration.count:3|c", "app.request.duration.avg:20|ms",
                             "app.request.duration.min:10|ms", "app.request.duration.max:30|ms",
                             "app.request.total:3|c", "app.request.200:1|c", "app.g:7|g",
                             "app.a:1|a", "app.a:2|a"));
    EXPECT_EQ(counter.dials, 1);

    // The next interval starts afresh on the same connection.
    buffer.Incr("request.total", 5);
    clock_.Advance(1s);
    EXPECT_THAT(collector.Lines(1), ElementsAre("app.request.total:5|c"));
    EXPECT_EQ(counter.dials, 1);
    EXPECT_THAT(buffer.Close(), IsOk());
  });
}

TEST_F(StatsdBufferTest, TasksOnEveryProcessorCountIntoOneLine) {
  runtime::SetProcessors(4);
  InRun([&] {
    UdpCollector collector;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "");
    StatsdBuffer buffer(1s, 10, client);
    runtime::WaitGroup wg;
    for (int i = 0; i < 16; ++i) {
      wg.Add(1);
      runtime::Spawn([&] {
        for (int j = 0; j < 1000; ++j) {
          buffer.Incr("hits", 1);
          buffer.Timing("t", j);
          if (j % 100 == 0) runtime::Yield();
        }
        wg.Done();
      });
    }
    wg.Wait();
    EXPECT_THAT(buffer.Close(), IsOk());
    EXPECT_THAT(collector.Lines(5),
                UnorderedElementsAre("hits:16000|c", "t.count:16000|c", "t.avg:499|ms",
                                     "t.min:0|ms", "t.max:999|ms"));
    EXPECT_EQ(buffer.Dropped(), 0);
  });
  runtime::SetProcessors(0);
}

// A gauge's last reading wins, whichever thread took an earlier one: the thread that sets it
// last here is the one whose table was made first.
TEST_F(StatsdBufferTest, GaugeKeepsTheLatestReadingAcrossThreads) {
  runtime::SetProcessors(2);
  InRun([&] {
    UdpCollector collector;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "");
    StatsdBuffer buffer(1h, 0, client);
    const int main_processor = runtime::ProcessorIndex();
    buffer.Gauge("g", 1);
    buffer.FGauge("f", 1.5);
    std::atomic<bool> elsewhere{false};
    runtime::WaitGroup wg;
    for (int i = 0; i < 64 && !elsewhere.load(); ++i) {
      wg.Add(1);
      runtime::Spawn([&] {
        if (runtime::ProcessorIndex() != main_processor && !elsewhere.exchange(true)) {
          buffer.Gauge("g", 2);
          buffer.FGauge("f", 2.5);
        }
        wg.Done();
      });
      wg.Wait();
    }
    ASSERT_TRUE(elsewhere.load());
    buffer.Gauge("g", 3);
    buffer.FGauge("f", 3.5);
    EXPECT_THAT(buffer.Close(), IsOk());
    EXPECT_THAT(collector.Lines(2), UnorderedElementsAre("g:3|g", "f:3.5|g"));
  });
  runtime::SetProcessors(0);
}

TEST_F(StatsdBufferTest, CloseDeliversTheLastIntervalAndThenDrops) {
  InRun([&] {
    UdpCollector collector;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "app.");
    StatsdBuffer buffer(1h, 0, client);
    buffer.Incr("request.total", 2);
    buffer.Timing("request.duration", 4);
    EXPECT_THAT(buffer.Close(), IsOk());  // long before the first tick
    EXPECT_THAT(
        collector.Lines(5),
        UnorderedElementsAre("app.request.total:2|c", "app.request.duration.count:1|c",
                             "app.request.duration.avg:4|ms", "app.request.duration.min:4|ms",
                             "app.request.duration.max:4|ms"));
    // A closed buffer neither waits nor sends: it counts what it drops.
    for (int i = 0; i < 1000; ++i) buffer.Incr("late", 1);
    EXPECT_EQ(buffer.Dropped(), 1000);
    EXPECT_THAT(buffer.Close(), IsOk());
    EXPECT_THAT(collector.Datagrams(), IsEmpty());
  });
}

// A full table is set aside for the collector, which flushes it at once: nothing is dropped,
// the caller never waits, and the interval's tick stays where it was.
TEST_F(StatsdBufferTest, FullTableFlushesEarlyInsteadOfDropping) {
  InRun([&] {
    UdpCollector collector;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "");
    StatsdBuffer buffer(1h, 4, client);  // no tick during the test
    std::string name;
    for (int i = 0; i < 2000; ++i) {
      name = "n" + std::to_string(i % 10);
      buffer.Incr(name, 1);  // 4 names fit at a time
    }
    for (int i = 0; i < 10; ++i) buffer.Absolute("abs", i);  // each value takes room
    EXPECT_EQ(buffer.Dropped(), 0);
    EXPECT_THAT(buffer.Close(), IsOk());
    // However the early flushes cut the counts, each name adds up to what it was given.
    std::map<std::string, int64_t> counts;
    std::vector<std::string> abs;
    for (const std::string& line : collector.Lines(20)) {
      if (line.rfind("abs:", 0) == 0) {
        abs.push_back(line);
        continue;
      }
      const size_t colon = line.find(':');
      ASSERT_NE(colon, std::string::npos) << line;
      counts[line.substr(0, colon)] += std::stoll(line.substr(colon + 1));
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(counts["n" + std::to_string(i)], 200) << i;
    EXPECT_EQ(abs.size(), 10u);
  });
}

TEST_F(StatsdBufferTest, UnreachableCollectorKeepsAndMergesUntilBack) {
  InRun([&] {
    std::string address;
    {
      TcpCollector placeholder;  // a free port, then nobody listens on it
      address = placeholder.Address();
    }
    DialCounter counter;
    auto client = std::make_shared<StatsdClient>(address, "", counter.Make());
    EXPECT_TRUE(client->CreateTCPSocket());  // refused: still TCP for later dials
    StatsdBuffer buffer(1s, 0, client);
    for (int round = 0; round < 3; ++round) {
      buffer.Incr("total", 1);
      buffer.Timing("t", 10 * (round + 1));
      clock_.Advance(1s);  // each flush tries to dial and keeps the events
    }
    EXPECT_EQ(counter.dials, 4);
    TcpCollector collector(address);
    buffer.Incr("total", 1);
    clock_.Advance(1s);
    EXPECT_THAT(collector.Lines(5), UnorderedElementsAre("total:4|c", "t.count:3|c", "t.avg:20|ms",
                                                         "t.min:10|ms", "t.max:30|ms"));
    EXPECT_THAT(buffer.Close(), IsOk());
    EXPECT_EQ(collector.accepted(), 1);
  });
}

TEST_F(StatsdBufferTest, PartialSendIsNeverRepeated) {
  InRun([&] {
    UdpCollector collector;
    DialCounter counter;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "", counter.Make());
    StatsdBuffer buffer(1s, 1000, client);
    // 30 lines of 20 bytes: two packets.
    std::vector<std::string> want;
    for (int i = 0; i < 30; ++i) {
      std::string name = "metric.name.no" + std::to_string(100 + i);
      buffer.Incr(name, i + 1);
      want.push_back(name + ":" + std::to_string(i + 1) + "|c");
    }
    counter.fail_after_writes = 1;  // the connection fails after its first packet
    clock_.Advance(1s);
    const std::vector<std::string> first = collector.Lines(1);
    EXPECT_FALSE(first.empty());
    EXPECT_LT(first.size(), want.size());
    // Newer events wait behind the packets left over, and nothing is sent twice.
    buffer.Incr("metric.name.no100", 1000);
    clock_.Advance(1s);
    std::vector<std::string> got = first;
    for (std::string& l : collector.Lines(want.size() - first.size() + 1)) got.push_back(l);
    want.push_back("metric.name.no100:1000|c");
    EXPECT_THAT(got, UnorderedElementsAreArray(want));
    EXPECT_EQ(counter.dials, 2);
    EXPECT_THAT(buffer.Close(), IsOk());
    EXPECT_THAT(collector.Datagrams(), IsEmpty());
  });
}

TEST_F(StatsdBufferTest, TcpEndToEndReconnectsWhenTheCollectorCloses) {
  InRun([&] {
    TcpCollector collector;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "app.");
    ASSERT_THAT(client->CreateTCPSocket(), IsOk());
    StatsdBuffer buffer(1s, 0, client);
    buffer.Incr("a", 1);
    clock_.Advance(1s);
    EXPECT_THAT(collector.Lines(1), ElementsAre("app.a:1|c"));

    // The collector drops the connection between flushes: the next flush sees its end and
    // reconnects before writing, so nothing of that interval is lost.
    collector.DropConnection();
    buffer.Incr("b", 1);
    clock_.Advance(1s);
    EXPECT_THAT(collector.Lines(2), ElementsAre("app.a:1|c", "app.b:1|c"));
    EXPECT_EQ(collector.accepted(), 2);
    buffer.Incr("c", 1);
    EXPECT_THAT(buffer.Close(), IsOk());
    EXPECT_THAT(collector.Lines(3), ElementsAre("app.a:1|c", "app.b:1|c", "app.c:1|c"));
    EXPECT_EQ(client->protocol(), Protocol::kTCP);
  });
}

// A TCP collector on a thread of its own, as a separate process would be. Its receive room is
// small, so that a pause fills the connection at once and the kernel takes a packet in parts;
// it reads each connection to its end before it accepts the next, and keeps lines apart from
// the pieces that connections end with.
class StallingCollector {
 public:
  StallingCollector() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int room = 1;  // the system's least
    EXPECT_EQ(::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(listen_, 16), 0);
    EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingCollector() {
    stop_ = true;
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
  }
  const std::string& Address() const { return address_; }
  void Pause(bool on) { paused_ = on; }
  // The lines so far, once at least `want` are there or the (real) time bound has passed; the
  // calling task yields meanwhile so that the client's tasks go on.
  std::vector<std::string> Lines(size_t want) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (lines_.size() >= want || std::chrono::steady_clock::now() > give_up) return lines_;
      }
      runtime::Yield();
    }
  }
  std::vector<std::string> Pieces() {
    std::lock_guard<std::mutex> lock(mu_);
    return pieces_;
  }
  int accepted() const { return accepted_; }

 private:
  void Serve() {
    std::string partial;
    char buf[1024];
    while (!stop_) {
      if (paused_) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      pollfd p{conn_ >= 0 ? conn_ : listen_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (conn_ < 0) {
        conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn_ >= 0) ++accepted_;
        continue;
      }
      const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
      std::lock_guard<std::mutex> lock(mu_);
      if (n <= 0) {
        if (!partial.empty()) pieces_.push_back(std::exchange(partial, {}));
        ::close(conn_);
        conn_ = -1;
        continue;
      }
      partial.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
        lines_.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
  }

  int listen_ = -1;
  int conn_ = -1;
  std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> pieces_;
  std::thread thread_;
};

// A TCP collector that stops reading for longer than the write timeout cuts a flush part way
// through a packet, and through a line. The lines that went out whole are not written again on
// the next connection; the cut line is written whole there, its piece ending the old stream.
TEST_F(StatsdBufferTest, TcpWriteTimeoutResendsFromTheCutLine) {
  InRun([&] {
    StallingCollector collector;
    // Small send room as well: the system would otherwise take megabytes before a write waits.
    auto client = std::make_shared<StatsdClient>(
        collector.Address(), "app.",
        [](const net::Addr& addr, Protocol,
           runtime::Time deadline) -> Result<std::unique_ptr<net::Conn>> {
          QX_ASSIGN_OR_RETURN(std::unique_ptr<net::TCPConn> c, net::DialAddr(addr, deadline));
          const int room = 4096;
          EXPECT_EQ(::setsockopt(c->fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
          return std::unique_ptr<net::Conn>(std::move(c));
        });
    ASSERT_THAT(client->CreateTCPSocket(), IsOk());
    StatsdBuffer buffer(1s, 100000, client);
    buffer.Incr("first", 1);
    clock_.Advance(1s);
    std::vector<std::string> want = {"app.first:1|c"};
    EXPECT_THAT(collector.Lines(1), ElementsAreArray(want));

    // Far more than the connection holds while nobody reads it.
    collector.Pause(true);
    for (int i = 0; i < 3000; ++i) {
      const std::string name = "metric.number." + std::to_string(100000 + i);
      buffer.Incr(name, i + 1);
      want.push_back("app." + name + ":" + std::to_string(i + 1) + "|c");
    }
    // The flush runs into the write timeout; each flush after it dials again and is cut
    // again once that connection is full too.
    for (int second = 0; second < 20; ++second) {
      for (int i = 0; i < 2000; ++i) runtime::Yield();
      clock_.Advance(1s);
    }
    // Then the collector reads again, the old connections first.
    collector.Pause(false);
    std::vector<std::string> got;
    for (int second = 0; second < 20 && got.size() < want.size(); ++second) {
      clock_.Advance(1s);
      got = collector.Lines(want.size());
    }
    EXPECT_THAT(buffer.Close(), IsOk());
    EXPECT_GE(collector.accepted(), 2);
    const std::vector<std::string> pieces = collector.Pieces();
    EXPECT_FALSE(pieces.empty());  // a line was cut
    EXPECT_EQ(got.size(), want.size());
    std::map<std::string, int> seen;
    for (const std::string& l : got) ++seen[l];
    for (const std::string& l : want) EXPECT_EQ(seen[l], 1) << l;
    // Each piece is the start of a line that came whole on a later connection.
    for (const std::string& piece : pieces) {
      EXPECT_TRUE(std::any_of(want.begin(), want.end(), [&](const std::string& l) {
        return l.starts_with(piece);
      })) << piece;
    }
  });
}

TEST_F(StatsdBufferTest, NonPositiveIntervalFlushesEverySecond) {
  InRun([&] {
    UdpCollector collector;
    auto client = std::make_shared<StatsdClient>(collector.Address(), "");
    StatsdBuffer buffer(0s, 0, client);
    EXPECT_EQ(buffer.flush_interval(), 1s);
    buffer.Incr("x", 1);
    clock_.Advance(999ms);
    EXPECT_THAT(collector.Datagrams(), IsEmpty());
    clock_.Advance(1ms);
    EXPECT_THAT(collector.Lines(1), ElementsAre("x:1|c"));
    EXPECT_THAT(buffer.Close(), IsOk());
  });
}

}  // namespace
}  // namespace qx::statsd
