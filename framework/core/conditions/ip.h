// IP addresses, CIDR networks and the named address classes of the network condition.
//
// An IPv4 address written in IPv6-mapped form (::ffff:a.b.c.d) counts as that IPv4 address
// throughout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/result.h"

namespace qx::conditions {

struct IP {
  std::array<uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
  bool v4 = false;                  // an IPv4 address (written either way)

  // Dotted IPv4, IPv6 or IPv4-mapped IPv6 text; nothing for anything else. No allocation.
  static std::optional<IP> Parse(std::string_view text);
  const uint8_t* V4() const { return bytes.data() + 12; }

  bool IsLoopback() const;
  bool IsUnspecified() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  bool IsLinkLocalMulticast() const;
  bool IsInterfaceLocalMulticast() const;
  bool IsGlobalUnicast() const;
  bool IsBroadcast() const;  // 255.255.255.255
  bool IsPrivate() const;    // 10/8, 172.16/12, 192.168/16, fd00::/8
};

class IPNet {
 public:
  // "address/bits"; the error is "invalid CIDR address: <text>".
  static Result<IPNet> ParseCIDR(std::string_view text);
  bool Contains(const IP& ip) const;

 private:
  std::array<uint8_t, 16> addr_{};
  int bits_ = 0;
  bool v4_ = false;  // compares the IPv4 forms
};

// Whether the named class contains ip; false for an unknown name (see KnownClass).
bool ClassContains(std::string_view name, const IP& ip);
bool KnownClass(std::string_view name);

}  // namespace qx::conditions
