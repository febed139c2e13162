#include "framework/core/util/net/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "framework/core/errors/errors.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"

namespace qx::util {

const qx::Error kErrNoIntranetIP = qx::NewError("can't get intranet ip");
const qx::Error kErrNoPublishDevice = qx::NewError("no publishable network device found");

namespace {

std::vector<uint8_t> Bytes(const sockaddr* sa) {
  if (sa == nullptr) return {};
  const uint8_t* p = nullptr;
  size_t n = 0;
  if (sa->sa_family == AF_INET) {
    p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    n = 4;
  } else if (sa->sa_family == AF_INET6) {
    p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    n = 16;
  }
  return std::vector<uint8_t>(p, p + n);
}

bool Publishable(const InterfaceAddress& a) {
  return a.ip.size() == 4 && a.mask.size() == a.ip.size() && a.ip[0] != 127;
}

std::string Dotted(const std::vector<uint8_t>& ip) {
  return format::Sprintf("%d.%d.%d.%d", int{ip[0]}, int{ip[1]}, int{ip[2]}, int{ip[3]});
}

}  // namespace

qx::Result<std::vector<NetInterface>> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return errors::Errorf("route ip+net: %s", std::strerror(errno));
  }
  std::vector<NetInterface> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    NetInterface* iface = nullptr;
    for (NetInterface& known : out) {
      if (known.name == it->ifa_name) iface = &known;
    }
    if (iface == nullptr) iface = &out.emplace_back(NetInterface{it->ifa_name, {}});
    if (it->ifa_addr == nullptr) continue;
    InterfaceAddress a{Bytes(it->ifa_addr), {}};
    if (a.ip.empty()) continue;  // link-layer entries
    a.mask = Bytes(it->ifa_netmask);
    if (a.mask.size() != a.ip.size()) a.mask.clear();
    iface->addresses.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

qx::Result<std::string> GetIntranetIP(const InterfaceSource& source) {
  qx::Result<std::vector<NetInterface>> ifaces = source();
  if (!ifaces) return ifaces.error();
  for (const NetInterface& iface : *ifaces) {
    for (const InterfaceAddress& a : iface.addresses) {
      if (Publishable(a)) return Dotted(a.ip);
    }
  }
  return kErrNoIntranetIP;
}

std::vector<std::string> GetLocalIPs(const InterfaceSource& source) {
  std::vector<std::string> out;
  qx::Result<std::vector<NetInterface>> ifaces = source();
  if (!ifaces) return out;
  for (const NetInterface& iface : *ifaces) {
    for (const InterfaceAddress& a : iface.addresses) {
      if (Publishable(a)) out.push_back(Dotted(a.ip));
    }
  }
  return out;
}

std::string Ipv4MaskString(std::span<const uint8_t> mask) {
  if (mask.size() != 4) throw qx::Panic("ipv4Mask: len must be 4 bytes");
  return format::Sprintf("%d.%d.%d.%d", int{mask[0]}, int{mask[1]}, int{mask[2]}, int{mask[3]});
}

qx::Result<PublishDevice> GetPublishNetworkDeviceInfo(std::string_view pattern,
                                                      const InterfaceSource& source) {
  qx::Result<std::vector<NetInterface>> ifaces = source();
  if (!ifaces) throw qx::Panic(std::string(ifaces.error().Message()), ifaces.error());
  for (const NetInterface& iface : *ifaces) {
    for (const InterfaceAddress& a : iface.addresses) {
      if (!Publishable(a)) continue;
      std::string ip = Dotted(a.ip);
      if (!pattern.empty() && !RegexPatternMatch(pattern, ip)) continue;
      return PublishDevice{iface.name, std::move(ip), Ipv4MaskString(a.mask)};
    }
  }
  return kErrNoPublishDevice;
}

}  // namespace qx::util
