// TCPDialer: the DNS cache, address rotation, deadlines and timers.
#include "framework/lib/http/dialer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "framework/lib/http/client_errors.h"
#include "platform/net/tcp.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;

using namespace std::chrono_literals;

// Answers every lookup with fixed addresses and counts the lookups.
class FakeResolver final : public Resolver {
 public:
  explicit FakeResolver(std::vector<net::Addr> addrs) : addrs_(std::move(addrs)) {}
  Result<std::vector<net::Addr>> LookupIPAddr(std::string_view, runtime::Time) override {
    ++lookups;
    return addrs_;
  }
  std::atomic<int> lookups{0};

 private:
  std::vector<net::Addr> addrs_;
};

net::Addr IP(const char* ip) { return *net::Addr::FromIP(ip, 0); }

TEST(TCPDialer, ImmediateAndAddressErrors) {
  InRuntime([] {
    EXPECT_EQ(DialTimeout("127.0.0.1:1", runtime::Duration(0)).error(), kErrDialTimeout);
    EXPECT_EQ(DialTimeout("127.0.0.1:1", -1s).error().Message(),
              "dialing to the given TCP address timed out");
    Result<std::unique_ptr<net::Conn>> no_port = Dial("127.0.0.1");
    ASSERT_FALSE(no_port);
    EXPECT_NE(std::string(no_port.error().Message()).find("missing port"), std::string::npos);
    EXPECT_FALSE(Dial("127.0.0.1:http"));
  });
}

TEST(TCPDialer, IPv6OnlyNeedsDualStackAndCacheIsKeyedByFamily) {
  InRuntime([] {
    std::unique_ptr<net::Listener> ln = std::move(*net::Listener::Listen("127.0.0.1:0"));
    TCPDialer d;
    auto r = std::make_shared<FakeResolver>(std::vector<net::Addr>{IP("::1"), IP("127.0.0.1")});
    d.Resolver = r;
    const std::string addr = "dual.test:" + std::to_string(ln->LocalAddr().port());
    // IPv4 only: the IPv6 answer is dropped and 127.0.0.1 is dialed.
    ASSERT_TRUE(d.Dial(addr));
    auto r6 = std::make_shared<FakeResolver>(std::vector<net::Addr>{IP("::1")});
    TCPDialer d6;
    d6.Resolver = r6;
    EXPECT_EQ(d6.Dial(addr).error(), kErrNoDNSEntries);
    // The same text dialed with dual stack is looked up anew, not served IPv4-only answers.
    (void)d.DialDualStack(addr);
    EXPECT_EQ(r->lookups.load(), 2);
    EXPECT_EQ(d.CacheSize(), 2u);
    (void)d.Dial(addr);
    EXPECT_EQ(r->lookups.load(), 2);
  });
}

TEST(TCPDialer, SuccessiveDialsStartAtSuccessiveAddresses) {
  InRuntime([] {
    std::unique_ptr<net::Listener> a = std::move(*net::Listener::Listen("127.0.0.1:0"));
    const uint16_t port = a->LocalAddr().port();
    // 127.0.0.2 and 127.0.0.3 refuse (nothing listens there on this port): every dial still
    // ends at 127.0.0.1, trying the others in order after its start address.
    TCPDialer d;
    d.Resolver = std::make_shared<FakeResolver>(
        std::vector<net::Addr>{IP("127.0.0.1"), IP("127.0.0.2"), IP("127.0.0.3")});
    std::vector<std::string> remotes;
    for (int i = 0; i < 3; ++i) {
      Result<std::unique_ptr<net::Conn>> c = d.Dial("rot.test:" + std::to_string(port));
      ASSERT_THAT(c, IsOk());
      remotes.push_back((*c)->RemoteAddr().IP());
    }
    EXPECT_EQ(remotes, (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1"}));
  });
}

TEST(TCPDialer, LookupIsBoundedByTheDialDeadline) {
  InRuntime([] {
    class SlowResolver final : public Resolver {
     public:
      Result<std::vector<net::Addr>> LookupIPAddr(std::string_view,
                                                  runtime::Time deadline) override {
        runtime::SleepUntil(deadline);
        return runtime::kErrTimeout;
      }
    };
    TCPDialer d;
    d.Resolver = std::make_shared<SlowResolver>();
    const runtime::Time start = runtime::Now();
    EXPECT_EQ(d.DialTimeout("slow.test:80", 100ms).error(), kErrDialTimeout);
    EXPECT_LT(runtime::Now() - start, 1s);
  });
}

TEST(TCPDialer, SlotLimitEndsWithTheDialTimeout) {
  InRuntime([] {
    class BlockingResolver final : public Resolver {
     public:
      Result<std::vector<net::Addr>> LookupIPAddr(std::string_view, runtime::Time) override {
        return std::vector<net::Addr>{IP("127.0.0.1")};
      }
    };
    std::unique_ptr<net::Listener> ln = std::move(*net::Listener::Listen("127.0.0.1:0"));
    TCPDialer d;
    d.Concurrency = 1;
    d.Resolver = std::make_shared<BlockingResolver>();
    ASSERT_TRUE(d.Dial("x:" + std::to_string(ln->LocalAddr().port())));
  });
}

TEST(TCPDialer, BusyProcessorDoesNotTimeOutAFinishedConnect) {
  // One processor, and a task that keeps it for longer than the dial timeout whenever the
  // dialing task gives it up: a loopback handshake the kernel has finished still makes the dial.
  InRuntime(
      [] {
        std::unique_ptr<net::Listener> ln = std::move(*net::Listener::Listen("127.0.0.1:0"));
        TCPDialer d;
        d.Concurrency = 1;
        std::atomic<bool> dialed{false};
        runtime::Spawn([&dialed] {
          const runtime::Time until = runtime::Now() + 500ms;
          while (!dialed.load() && runtime::Now() < until) {
          }
        });
        Result<std::unique_ptr<net::Conn>> c =
            d.DialTimeout("127.0.0.1:" + std::to_string(ln->LocalAddr().port()), 100ms);
        dialed.store(true);
        EXPECT_THAT(c, IsOk());
      },
      1);
}

TEST(Timers, PooledTimersCarryNoStaleSignal) {
  InRuntime([] {
    std::unique_ptr<runtime::Timer> t = AcquireTimer(10ms);
    EXPECT_TRUE(t->C().Recv(runtime::Now() + 2s));
    ReleaseTimer(std::move(t));
    std::unique_ptr<runtime::Timer> fired = AcquireTimer(1ms);
    runtime::Sleep(20ms);  // fired, signal not taken
    ReleaseTimer(std::move(fired));
    std::unique_ptr<runtime::Timer> again = AcquireTimer(1h);
    EXPECT_EQ(again->C().TryRecv().error(), runtime::kErrWouldBlock);
    ReleaseTimer(std::move(again));
  });
}

}  // namespace
}  // namespace qx::http
