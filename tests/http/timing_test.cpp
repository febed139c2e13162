// Periodic jobs of the HTTP client measured on the virtual clock: the idle-connection
// cleaner of a host client and the DNS cache of the TCP dialer, to the nanosecond.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/lib/http/dialer.h"
#include "framework/lib/http/host_client.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/net/addr.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"
#include "tests/testing/test_server.h"

namespace qx::http {
namespace {

using namespace std::chrono_literals;
using ::qx::testing::IsOk;
using runtime::Duration;
using testing::Exchange;
using testing::TestServer;

TEST(IdleCleanerTest, ClosesAConnectionExactlyWhenItsIdleTimeExceedsTheLimit) {
  struct Case {
    Duration configured;  // MaxIdleConnDuration
    Duration limit;       // what it means
  };
  for (const Case& c : {Case{0s, 10s}, Case{-1s, 10s}, Case{2500ms, 2500ms}}) {
    SCOPED_TRACE(c.configured.count());
    runtime::VirtualClock clock;
    clock.SetAutoAdvance(false);
    runtime::Run([&] {
      TestServer srv([](Exchange& ex) { ex.Reply(200, "ok"); });
      HostClient hc;
      hc.Addr = srv.Addr();
      hc.MaxIdleConnDuration = c.configured;
      auto exchange = [&] {
        Request req;
        Response resp;
        req.SetRequestURI(srv.URL("/"));
        ASSERT_THAT(hc.Do(req, resp), IsOk());
        EXPECT_EQ(resp.StatusCode(), 200);
      };
      // The cleaner starts with the first dial and first wakes one limit later; the
      // connection is used again before that, so the cleaner must sleep exactly until the
      // idle time of that later use runs out.
      exchange();
      const Duration reuse_at = c.limit / 4;
      clock.Advance(reuse_at);
      exchange();
      EXPECT_EQ(srv.Connections(), 1);
      clock.Advance(c.limit);  // idle for exactly the limit: kept
      EXPECT_EQ(hc.ConnsCount(), 1);
      EXPECT_EQ(hc.IdleConnsCount(), 1);
      clock.Advance(1ns);  // one nanosecond more: closed
      EXPECT_EQ(hc.ConnsCount(), 0);
      EXPECT_EQ(hc.IdleConnsCount(), 0);
      EXPECT_EQ(srv.OpenConnections(), 0);
    });
  }
}

// Answers every host with 127.0.0.1 (or, while `fail` is set, that it has none) and counts
// the lookups.
class CountingResolver final : public Resolver {
 public:
  Result<std::vector<net::Addr>> LookupIPAddr(std::string_view host, runtime::Time) override {
    lookups.fetch_add(1);
    if (fail.load()) return NewError("lookup " + std::string(host) + ": no such host");
    QX_ASSIGN_OR_RETURN(net::Addr a, net::Addr::FromIP("127.0.0.1", 0));
    return std::vector<net::Addr>{a};
  }
  std::atomic<int> lookups{0};
  std::atomic<bool> fail{false};
};

TEST(DialerCacheTest, AnswersAreRefreshedAfterTheirDurationAndDroppedAfterTwice) {
  runtime::VirtualClock clock;
  clock.SetAutoAdvance(false);
  runtime::Run([&] {
    TestServer srv([](Exchange& ex) { ex.Reply(200, "ok"); });
    const std::string addr = "cached.test" + srv.Addr().substr(srv.Addr().rfind(':'));
    auto resolver = std::make_shared<CountingResolver>();
    TCPDialer d;
    d.Resolver = resolver;  // DNSCacheDuration 0: one minute
    auto dial = [&] {
      Result<std::unique_ptr<net::Conn>> c = d.Dial(addr);
      ASSERT_TRUE(c.has_value()) << c.error().Message();
    };
    dial();
    EXPECT_EQ(resolver->lookups.load(), 1);
    clock.Advance(1min);  // exactly one minute old: still fresh
    dial();
    EXPECT_EQ(resolver->lookups.load(), 1);
    clock.Advance(1ns);
    dial();  // older than a minute: looked up again, now one minute and 1 ns after the start
    EXPECT_EQ(resolver->lookups.load(), 2);
    EXPECT_EQ(d.CacheSize(), 1u);
    // The cleaner looks every second from the first dial and drops answers older than two
    // minutes: the refreshed one goes at the first look after 3 min + 1 ns.
    clock.Advance(2min - 1ns);
    EXPECT_EQ(d.CacheSize(), 1u);
    clock.Advance(1s);
    EXPECT_EQ(d.CacheSize(), 0u);
  });
}

// A refresh that fails is the failing dial's error and spoils nothing: the stale answer stays
// cached, and the next dial looks the name up again instead of waiting for the cleaner.
TEST(DialerCacheTest, AFailedRefreshIsTriedAgainByTheNextDial) {
  runtime::VirtualClock clock;
  clock.SetAutoAdvance(false);
  runtime::Run([&] {
    TestServer srv([](Exchange& ex) { ex.Reply(200, "ok"); });
    const std::string addr = "flaky.test" + srv.Addr().substr(srv.Addr().rfind(':'));
    auto resolver = std::make_shared<CountingResolver>();
    TCPDialer d;
    d.Resolver = resolver;
    ASSERT_TRUE(d.Dial(addr).has_value());
    clock.Advance(61s);
    resolver->fail = true;
    Result<std::unique_ptr<net::Conn>> failed = d.Dial(addr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().Message(), "lookup flaky.test: no such host");
    EXPECT_EQ(d.CacheSize(), 1u);
    Result<std::unique_ptr<net::Conn>> again = d.Dial(addr);  // still failing, tried again
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(resolver->lookups.load(), 3);
    resolver->fail = false;
    ASSERT_TRUE(d.Dial(addr).has_value());
    EXPECT_EQ(resolver->lookups.load(), 4);
    ASSERT_TRUE(d.Dial(addr).has_value());  // fresh again
    EXPECT_EQ(resolver->lookups.load(), 4);
  });
}

}  // namespace
}  // namespace qx::http
