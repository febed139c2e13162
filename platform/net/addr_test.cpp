#include "platform/net/addr.h"

#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace qx::net {
namespace {

using ::qx::testing::IsOk;

TEST(AddrTest, SplitHostPortForms) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
  } ok[] = {
      {"example.com:80", "example.com", "80"},
      {"127.0.0.1:0", "127.0.0.1", "0"},
      {"[::1]:443", "::1", "443"},
      {":8080", "", "8080"},
      {"host:", "host", ""},
  };
  for (const Case& c : ok) {
    auto r = SplitHostPort(c.in);
    ASSERT_THAT(r, IsOk()) << c.in;
    EXPECT_EQ(r->first, c.host) << c.in;
    EXPECT_EQ(r->second, c.port) << c.in;
  }
  for (const char* bad : {"example.com", "::1:80", "[::1]", "[::1]x:80", "a]:80"}) {
    EXPECT_FALSE(SplitHostPort(bad)) << bad;
  }
  EXPECT_EQ(SplitHostPort("example.com").error().Message(),
            "address example.com: missing port in address");
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("a.b", "80"), "a.b:80");
}

TEST(AddrTest, ParseAndPrint) {
  Result<Addr> v4 = Addr::Parse("127.0.0.1:8080");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(v4->IsIPv4());
  EXPECT_EQ(v4->port(), 8080);
  EXPECT_EQ(v4->ToString(), "127.0.0.1:8080");
  Result<Addr> v6 = Addr::Parse("[::1]:443");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->family(), AF_INET6);
  EXPECT_EQ(v6->ToString(), "[::1]:443");
  EXPECT_EQ(v6->WithPort(1).ToString(), "[::1]:1");
  EXPECT_FALSE(Addr::Parse("localhost:80"));  // numeric only
  EXPECT_FALSE(Addr::Parse("1.2.3.4:65536"));
  EXPECT_FALSE(ParsePort("-1"));
  EXPECT_EQ(Addr().ToString(), "<nil>");
}

}  // namespace
}  // namespace qx::net
