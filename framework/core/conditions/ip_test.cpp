#include "framework/core/conditions/ip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qx::conditions {
namespace {

TEST(IP, Parse) {
  for (const char* ok : {"1.2.3.4", "::1", "fe80::1", "::ffff:1.2.3.4", "2001:db8::"}) {
    EXPECT_TRUE(IP::Parse(ok).has_value()) << ok;
  }
  for (const char* bad : {"", "1.2.3", "01.2.3.4", "1.2.3.4 ", "fe80::1%eth0", "x", "1.2.3.256"}) {
    EXPECT_FALSE(IP::Parse(bad).has_value()) << bad;
  }
  EXPECT_TRUE(IP::Parse("::ffff:1.2.3.4")->v4);
  EXPECT_FALSE(IP::Parse("::1.2.3.4")->v4);
}

struct ClassCase {
  const char* ip;
  std::vector<const char*> in;  // every class containing it
};

TEST(IP, Classes) {
  const std::vector<const char*> kAll = {"loopback",
                                         "global_unicast",
                                         "unicast",
                                         "link_local_unicast",
                                         "interface_local_multicast",
                                         "link_local_multicast",
                                         "multicast",
                                         "unspecified",
                                         "private",
                                         "public"};
  const ClassCase kCases[] = {
      {"127.0.0.1", {"loopback"}},
      {"::ffff:127.0.0.1", {"loopback"}},
      {"::1", {"loopback"}},
      {"10.1.2.3", {"global_unicast", "unicast", "private"}},
      {"172.31.0.1", {"global_unicast", "unicast", "private"}},
      {"172.32.0.1", {"global_unicast", "unicast", "public"}},
      {"192.168.0.1", {"global_unicast", "unicast", "private"}},
      {"fd12::1", {"global_unicast", "unicast", "private"}},
      {"fc00::1", {"global_unicast", "unicast", "public"}},
      {"8.8.8.8", {"global_unicast", "unicast", "public"}},
      {"169.254.1.1", {"link_local_unicast"}},
      {"fe80::1", {"link_local_unicast"}},
      {"224.0.0.5", {"link_local_multicast", "multicast"}},
      {"239.1.1.1", {"multicast", "public"}},
      {"ff02::1", {"link_local_multicast", "multicast"}},
      {"ff01::1", {"interface_local_multicast", "multicast"}},
      {"ff05::1", {"multicast", "public"}},
      {"0.0.0.0", {"unspecified"}},
      {"::", {"unspecified"}},
      {"255.255.255.255", {}},
  };
  for (const ClassCase& c : kCases) {
    std::optional<IP> ip = IP::Parse(c.ip);
    ASSERT_TRUE(ip.has_value()) << c.ip;
    for (const char* cls : kAll) {
      bool want = std::find_if(c.in.begin(), c.in.end(), [&](const char* n) {
                    return std::string_view(n) == cls;
                  }) != c.in.end();
      EXPECT_EQ(ClassContains(cls, *ip), want) << c.ip << " in " << cls;
    }
  }
  EXPECT_FALSE(KnownClass("Private"));
}

TEST(IPNet, ParseAndContain) {
  IPNet v4 = *IPNet::ParseCIDR("10.0.0.0/8");
  EXPECT_TRUE(v4.Contains(*IP::Parse("10.255.0.1")));
  EXPECT_TRUE(v4.Contains(*IP::Parse("::ffff:10.0.0.1")));
  EXPECT_FALSE(v4.Contains(*IP::Parse("11.0.0.1")));
  EXPECT_FALSE(v4.Contains(*IP::Parse("::a00:1")));
  IPNet v6 = *IPNet::ParseCIDR("2001:db8::/32");
  EXPECT_TRUE(v6.Contains(*IP::Parse("2001:db8:1::5")));
  EXPECT_FALSE(v6.Contains(*IP::Parse("2001:db9::")));
  EXPECT_FALSE(v6.Contains(*IP::Parse("10.0.0.1")));
  EXPECT_TRUE(IPNet::ParseCIDR("1.2.3.4/32")->Contains(*IP::Parse("1.2.3.4")));
  EXPECT_TRUE(IPNet::ParseCIDR("0.0.0.0/0")->Contains(*IP::Parse("200.1.1.1")));
  EXPECT_TRUE(IPNet::ParseCIDR("::ffff:10.0.0.0/104")->Contains(*IP::Parse("10.3.3.3")));
  EXPECT_FALSE(IPNet::ParseCIDR("::ffff:10.0.0.0/104")->Contains(*IP::Parse("11.3.3.3")));
  for (const char* bad :
       {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/", "x/8", "::/129", "10.0.0.0/+8"}) {
    Result<IPNet> r = IPNet::ParseCIDR(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Message(), std::string("invalid CIDR address: ") + bad);
  }
}

}  // namespace
}  // namespace qx::conditions
