// The host's own IPv4 addresses, as the node and proxy settings need them.
//
//   Result<std::string> ip = util::GetIntranetIP();              // "10.1.2.3"
//   std::vector<std::string> all = util::GetLocalIPs();
//   Result<util::PublishDevice> dev = util::GetPublishNetworkDeviceInfo("^10\\.");
//
// Contract:
// - Interfaces and their addresses are taken in the order the operating system lists them
//   (getifaddrs). An address counts when it carries a network mask, is IPv4 and is not a
//   loopback address (127.0.0.0/8).
// - Every operation takes the interface list from an InterfaceSource; the default is
//   SystemInterfaces. Tests pass a fixed list. Nothing here keeps state.
// - Errors: "can't get intranet ip" (kErrNoIntranetIP), "no publishable network device
//   found" (kErrNoPublishDevice); a failure to list the interfaces is returned as it is,
//   except by GetPublishNetworkDeviceInfo, which raises qx::Panic with it, and GetLocalIPs,
//   which then gives an empty list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace qx::util {

extern const qx::Error kErrNoIntranetIP;
extern const qx::Error kErrNoPublishDevice;

// One address of an interface.
struct InterfaceAddress {
  // 4 bytes for IPv4, 16 for IPv6.
  std::vector<uint8_t> ip;
  // The network mask, as many bytes as ip; empty when the address carries none.
  std::vector<uint8_t> mask;
};

struct NetInterface {
  std::string name;
  std::vector<InterfaceAddress> addresses;
};

// Lists the host's interfaces with their addresses.
using InterfaceSource = std::function<qx::Result<std::vector<NetInterface>>()>;

// The interfaces of this host from getifaddrs, each once, in the order of their first entry.
qx::Result<std::vector<NetInterface>> SystemInterfaces();

// The first publishable address in dotted form.
qx::Result<std::string> GetIntranetIP(const InterfaceSource& source = SystemInterfaces);

// Every publishable address in order; an empty list when the interfaces cannot be listed.
std::vector<std::string> GetLocalIPs(const InterfaceSource& source = SystemInterfaces);

// "%d.%d.%d.%d" of the four mask bytes; any other length raises qx::Panic
// "ipv4Mask: len must be 4 bytes".
std::string Ipv4MaskString(std::span<const uint8_t> mask);

struct PublishDevice {
  std::string name;
  std::string ip;
  std::string mask;
};

// The first interface with a publishable address whose dotted text matches the RE2 pattern
// (any address when the pattern is empty): its name, that address and its mask text.
qx::Result<PublishDevice> GetPublishNetworkDeviceInfo(
    std::string_view pattern, const InterfaceSource& source = SystemInterfaces);

}  // namespace qx::util
