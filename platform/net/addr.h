// Socket addresses and "host:port" texts.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::net {

// An IPv4 or IPv6 address with a port (an empty Addr has family AF_UNSPEC).
class Addr {
 public:
  Addr() = default;
  // From a numeric IP text ("127.0.0.1", "::1", "fe80::1%eth0") and a port.
  static Result<Addr> FromIP(std::string_view ip, uint16_t port);
  // From "ip:port" or "[ipv6]:port", numeric only.
  static Result<Addr> Parse(std::string_view ip_port);
  static Addr FromSockaddr(const sockaddr* sa, socklen_t len);
  // Becomes the local address of socket fd (getsockname), or empty when the system does not
  // say. The kernel writes into this Addr itself, not into a copy on the caller's stack.
  void ReadLocalOf(int fd);

  int family() const { return storage_.sa.sa_family; }
  bool empty() const { return family() == AF_UNSPEC; }
  bool IsIPv4() const { return family() == AF_INET; }
  uint16_t port() const;
  Addr WithPort(uint16_t port) const;
  // The IP alone ("127.0.0.1", "::1").
  std::string IP() const;
  // "ip:port", with brackets around an IPv6 address.
  std::string ToString() const;

  const sockaddr* sockaddr_ptr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t sockaddr_len() const { return len_; }

  friend bool operator==(const Addr& a, const Addr& b);

 private:
  // Room for either family and no more: an Addr is held by every connection and response.
  union Storage {
    sockaddr sa;
    sockaddr_in in4;
    sockaddr_in6 in6;
  };
  Storage storage_{};
  socklen_t len_ = 0;
};

// Splits "host:port" / "[host]:port" into its parts; the port must be present (possibly
// empty text). Errors name the address, as in "address example.com: missing port in address".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
// Joins host and port, bracketing a host that holds ':'.
std::string JoinHostPort(std::string_view host, std::string_view port);
// A decimal port number 0..65535.
Result<uint16_t> ParsePort(std::string_view port);

}  // namespace qx::net
