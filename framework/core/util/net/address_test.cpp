// The address helpers over a fixed interface list, and once over this host's own interfaces.
#include "framework/core/util/net/address.h"

#include <gtest/gtest.h>

#include "framework/core/util/net/interfaces.h"

namespace qx::util {
namespace {

InterfaceAddress V4(std::vector<uint8_t> ip, std::vector<uint8_t> mask = {255, 255, 255, 0}) {
  return InterfaceAddress{std::move(ip), std::move(mask)};
}

// lo first, as Linux lists it; eth0 with a maskless and an IPv6 address before its IPv4 one.
InterfaceSource Host() {
  return [] {
    std::vector<NetInterface> list;
    list.push_back({"lo", {V4({127, 0, 0, 1}, {255, 0, 0, 0})}});
    InterfaceAddress v6{std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 0xff)};
    v6.ip[0] = 0xfe;
    v6.ip[1] = 0x80;
    list.push_back({"eth0", {V4({192, 168, 9, 9}, {}), v6, V4({10, 1, 2, 3}, {255, 255, 0, 0})}});
    list.push_back({"eth1", {V4({172, 16, 0, 5})}});
    return qx::Result<std::vector<NetInterface>>(std::move(list));
  };
}

InterfaceSource LoopbackOnly() {
  return [] {
    return qx::Result<std::vector<NetInterface>>(
        std::vector<NetInterface>{{"lo", {V4({127, 0, 0, 1}, {255, 0, 0, 0})}}});
  };
}

const qx::Error kListFailed = qx::NewError("route ip+net: no permission");
InterfaceSource Failing() {
  return [] { return qx::Result<std::vector<NetInterface>>(kListFailed); };
}

TEST(Interfaces, PublishableAddressesInOrder) {
  qx::Result<std::string> ip = GetIntranetIP(Host());
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, "10.1.2.3");
  EXPECT_EQ(GetLocalIPs(Host()), (std::vector<std::string>{"10.1.2.3", "172.16.0.5"}));

  qx::Result<PublishDevice> any = GetPublishNetworkDeviceInfo("", Host());
  ASSERT_TRUE(any);
  EXPECT_EQ(any->name, "eth0");
  EXPECT_EQ(any->ip, "10.1.2.3");
  EXPECT_EQ(any->mask, "255.255.0.0");
  qx::Result<PublishDevice> matched = GetPublishNetworkDeviceInfo("^172\\.", Host());
  ASSERT_TRUE(matched);
  EXPECT_EQ(matched->name, "eth1");
  EXPECT_EQ(matched->mask, "255.255.255.0");
}

TEST(Interfaces, NothingPublishableOrNoList) {
  EXPECT_EQ(GetIntranetIP(LoopbackOnly()).error(), kErrNoIntranetIP);
  EXPECT_EQ(kErrNoIntranetIP.Message(), "can't get intranet ip");
  EXPECT_TRUE(GetLocalIPs(LoopbackOnly()).empty());
  qx::Result<PublishDevice> none = GetPublishNetworkDeviceInfo("^192\\.", Host());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no publishable network device found");

  EXPECT_EQ(GetIntranetIP(Failing()).error(), kListFailed);
  EXPECT_TRUE(GetLocalIPs(Failing()).empty());
  EXPECT_THROW((void)GetPublishNetworkDeviceInfo("", Failing()), qx::Panic);
}

TEST(Interfaces, MaskText) {
  const uint8_t mask[] = {255, 255, 255, 0};
  EXPECT_EQ(Ipv4MaskString(mask), "255.255.255.0");
  const uint8_t v6[16] = {};
  try {
    (void)Ipv4MaskString(v6);
    FAIL() << "no panic for a 16-byte mask";
  } catch (const qx::Panic& p) {
    EXPECT_EQ(p.message(), "ipv4Mask: len must be 4 bytes");
  }
}

TEST(Interfaces, ThisHostListsLoopbackFirstAndNeverPublishesIt) {
  qx::Result<std::vector<NetInterface>> list = SystemInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  bool saw_loopback = false;
  for (const NetInterface& iface : *list) {
    for (const InterfaceAddress& a : iface.addresses) {
      if (a.ip.size() == 4 && a.ip[0] == 127) saw_loopback = true;
      EXPECT_TRUE(a.mask.empty() || a.mask.size() == a.ip.size()) << iface.name;
    }
  }
  EXPECT_TRUE(saw_loopback);
  for (const std::string& ip : GetLocalIPs()) EXPECT_FALSE(ip.starts_with("127.")) << ip;
}

TEST(Address, SafetyInternalAddress) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"0.0.0.0:9200", "10.1.2.3:9200"},
      {"[::]:9200", "[::]:9200"},
      {"localhost", "localhost"},
      {"127.0.0.1:9200", "127.0.0.1:9200"},
      {"0.0.0.0", "0.0.0.0"},
      {"0.0.0.0:9200:x", "10.1.2.3:9200:x"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetSafetyInternalAddress(c.in, Host()), c.want) << c.in;
  // Without an intranet address the host part becomes "".
  EXPECT_EQ(GetSafetyInternalAddress("0.0.0.0:9200", LoopbackOnly()), ":9200");
  EXPECT_EQ(GetSafetyInternalAddress("0.0.0.0:9200:x", LoopbackOnly()), ":9200:x");
  EXPECT_EQ(GetSafetyInternalAddress("10.0.0.1:9200", LoopbackOnly()), "10.0.0.1:9200");
}

TEST(Address, UnifyAndLocalTests) {
  EXPECT_EQ(UnifyLocalAddress("localhost:8080"), "127.0.0.1:8080");
  EXPECT_EQ(UnifyLocalAddress("[::1]:8080"), "127.0.0.1:8080");
  EXPECT_EQ(UnifyLocalAddress("::1"), "127.0.0.1");
  // Only the first rule that applies: "[::1]" is left once "localhost" was replaced.
  EXPECT_EQ(UnifyLocalAddress("localhost,[::1]"), "127.0.0.1,[::1]");

  const std::vector<std::string> prefixes = {"10.1.", "localhost"};
  EXPECT_FALSE(IsLocalAddress({"127.0.0.1", "localhost", "[::1]", "0.0.0.0"}, prefixes));
  EXPECT_TRUE(IsLocalAddress({"localhost:9200"}, prefixes));  // unified, it keeps the port
  EXPECT_TRUE(IsLocalAddress({"example.org", "10.1.2.3:80"}, prefixes));
  EXPECT_FALSE(IsLocalAddress({"10.2.0.1"}, prefixes));
}

TEST(Address, DomainSuffix) {
  struct Case {
    std::string host;
    bool want;
  } cases[] = {
      {"api.example.org:443", true}, {"example.org", true},       {"example.org:80", true},
      {"badexample.org", false},     {"example.org.evil", false}, {"org", false},
      {"[::1]:443", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasDomainSuffix(c.host, {"other.net", "example.org"}), c.want) << c.host;
  }
  EXPECT_TRUE(HasDomainSuffix("[::1]:443", {"::1"}));
  EXPECT_FALSE(HasDomainSuffix("a.example.org", {}));
}

}  // namespace
}  // namespace qx::util
