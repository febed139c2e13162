#include "platform/net/udp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"

namespace qx::net {
namespace {

using namespace std::chrono_literals;
using ::qx::testing::IsOk;
using runtime::Now;

std::string ReadOne(UDPConn& c) {
  char buf[2048];
  Result<size_t> n = c.Read(buf);
  if (!n) return "error: " + std::string(n.error().Message());
  return std::string(buf, *n);
}

TEST(UDPTest, DatagramsKeepTheirBoundariesAndOrder) {
  runtime::SetProcessors(2);
  runtime::Run([] {
    auto in = ListenUDP("127.0.0.1:0");
    ASSERT_TRUE(in) << in.error().Message();
    ASSERT_THAT((*in)->SetReadDeadline(Now() + 5s), IsOk());
    auto out = DialUDP((*in)->LocalAddr());
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ((*out)->RemoteAddr(), (*in)->LocalAddr());
    // All three are queued before the first read: each read must still get exactly one,
    // including the ones that arrived with the same readiness edge.
    for (std::string_view d : {"a:1|c", "bb:2|c", "ccc:3|c"}) {
      ASSERT_TRUE((*out)->Write(d));
    }
    EXPECT_EQ(ReadOne(**in), "a:1|c");
    EXPECT_EQ(ReadOne(**in), "bb:2|c");
    EXPECT_EQ(ReadOne(**in), "ccc:3|c");
  });
}

TEST(UDPTest, ReadDeadlineAndRefusedPeer) {
  runtime::SetProcessors(1);
  runtime::VirtualClock clock;
  runtime::Run([] {
    auto in = ListenUDP("127.0.0.1:0");
    ASSERT_TRUE(in);
    const runtime::Time start = Now();
    ASSERT_THAT((*in)->SetReadDeadline(start + 5s), IsOk());
    char buf[16];
    Result<size_t> n = (*in)->Read(buf);
    ASSERT_FALSE(n);
    EXPECT_TRUE(IsTimeout(n.error()));
    EXPECT_EQ(Now() - start, 5s);

    // A peer that stopped listening: the kernel's ICMP answer to the first datagram makes
    // a later write fail with ECONNREFUSED.
    const Addr gone = (*in)->LocalAddr();
    ASSERT_THAT((*in)->Close(), IsOk());
    auto out = DialUDP(gone);
    ASSERT_TRUE(out);
    Error last;
    for (int i = 0; i < 100 && !last; ++i) {
      Result<size_t> w = (*out)->Write(std::string_view("x:1|c"));
      if (!w) last = w.error();
      runtime::Yield();
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last.Code(), ECONNREFUSED) << last.Message();
    EXPECT_NE(last.Message().find("write udp 127.0.0.1:"), std::string_view::npos)
        << last.Message();
  });
}

TEST(UDPTest, ListenErrors) {
  runtime::Run([] {
    auto bad = ListenUDP("not-an-ip:1");
    EXPECT_FALSE(bad);
    auto in = ListenUDP("127.0.0.1:0");
    ASSERT_TRUE(in);
    auto taken = ListenUDP((*in)->LocalAddr().ToString());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().Code(), EADDRINUSE);
  });
}

}  // namespace
}  // namespace qx::net
